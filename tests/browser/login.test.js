// The administrator logs in through login.htm, gets the whole menu, opens
// the manual from it, sees the session's address refused in another
// browser, and logs out.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, frameOf, launchBrowser, logIn, startTavro } from './support/tavro.js';

test('admin logs in, sees the whole menu, opens the manual and logs out', async (t) => {
  const site = await startTavro();
  t.after(site.stop);
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage();

  const menu = await logIn(page, site);
  assert.equal(await page.title(), 'Tavro網上產品目錄系統');
  assert.deepEqual(await menu.locator('a').allInnerTexts(),
    ['更改個人資料', '基本設定', '員工管理', '產品管理', '更改記錄', '說明書', '登出系統']);
  assert.match(await menu.locator('body').innerText(), /員工編號: admin\s+員工名稱:Adminstrator/);
  const main = await frameOf(page, 'main');
  assert.equal(await main.title(), '歡迎使用Tavro網上產品目錄系統');
  await page.locator('frame[name=menu]').screenshot({ path: join(buildDir, 'browser-menu.png') });
  await page.screenshot({ path: join(buildDir, 'browser-frameset.png') });
  const menuAddress = menu.url();

  const [manual] = await Promise.all([browser.waitForEvent('page'), menu.click('text=說明書')]);
  await manual.waitForLoadState();
  assert.equal(await manual.title(), 'Tavro網上產品目錄系統 說明');
  await manual.close();

  // The session's addresses pasted into another browser (none of this one's
  // cookies) are refused, and the session lives on.
  const stranger = await launchBrowser();
  t.after(() => stranger.close());
  const pasted = await stranger.newPage();
  await pasted.goto(menuAddress);
  assert.match(await pasted.locator('body').innerText(), /Session 錯誤\./);
  await pasted.goto(menuAddress.replace('page=mainMenu', 'page=searchEmployee'));
  assert.match(await pasted.locator('body').innerText(), /這登入Session 已無法使用, 請重新登入\./);
  await menu.goto(menuAddress);
  assert.match(await menu.locator('body').innerText(), /員工編號: admin/);

  await Promise.all([page.waitForURL(/page=logout/), menu.click('text=登出系統')]);
  assert.equal(await page.title(), '登出成功');
  assert.match(await page.locator('body').innerText(), /員工編號 'admin' 員工名稱 'Adminstrator' 己成功登出\./);
  // The session is gone: its menu answers no more.
  await page.goto(menuAddress);
  assert.match(await page.locator('body').innerText(), /Session 錯誤\./);
});
