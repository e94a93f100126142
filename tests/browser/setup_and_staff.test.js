// A staff member sets up the catalogue in the browser: adds a category with
// a Chinese name and finds it again, renames a caption in the basic setup,
// adds an employee who then logs in with the rights given. Hostile values
// typed into the forms come back as text: no script runs (no dialog opens).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, frameOf, launchBrowser, logIn, startTavro } from './support/tavro.js';

const hostileName = `<script>alert(1)</script>'"`;
const hostileSearch = `x' onmouseover=alert(1) '`;

// Clicks what loads a new page into target (a link, a button, a submit) and
// waits for that page. Menu links load the main frame.
async function follow(frame, selector, target = frame) {
  await Promise.all([target.waitForNavigation(), frame.click(selector)]);
}

// The cells of the list's rows (the head excluded).
async function listRows(frame) {
  const rows = await frame.locator('#oTable tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.innerText.trim())));
  return rows.filter((cells) => cells.length > 0);
}

test('staff add a Chinese category, rename a caption and add an employee; typed hostile values stay text',
  async (t) => {
    const site = await startTavro();
    t.after(site.stop);
    const browser = await launchBrowser();
    t.after(() => browser.close());
    const dialogs = [];
    browser.on('page', (p) => p.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); }));
    const page = await browser.newPage();

    const menu = await logIn(page, site);
    const main = await frameOf(page, 'main');

    await t.test('a category with a Chinese name, added from the basic setup and found by name', async () => {
      await follow(menu, 'text=基本設定', main);
      assert.equal(await main.title(), '基本設定');
      await follow(main, 'tr:has-text("產品第一分類") input[type=button]');
      assert.equal(await main.title(), '產品類別列表');
      await follow(main, 'input[value="加入"]');
      assert.equal(await main.title(), '加入產品類別');
      assert.equal(await main.inputValue('input[name=id]'), '103');  // after the seeded 100 to 102
      await main.fill('input[name=name]', '電子書');
      await follow(main, 'input[type=submit]');
      assert.equal(await main.title(), '成功加入產品類別');
      await follow(main, 'input[value="返回列表"]');
      assert.deepEqual((await listRows(main)).map((cells) => cells.slice(0, 2)),
        [['100', '軟件'], ['101', '硬件'], ['102', '其他'], ['103', '電子書']]);

      await main.fill('input[name=name]', '電子');
      await follow(main, 'input[value="尋找"]');
      assert.deepEqual(await listRows(main), [['103', '電子書', '更改 / 刪除']]);
      await page.locator('frame[name=main]').screenshot({ path: join(buildDir, 'browser-category-list.png') });
    });

    await t.test('hostile values typed into the category forms come back as text', async () => {
      await follow(main, 'input[value="加入"]');
      await main.fill('input[name=name]', hostileName);
      await follow(main, 'input[type=submit]');
      assert.equal(await main.title(), '成功加入產品類別');
      assert.match(await main.locator('body').innerText(), /<script>alert\(1\)<\/script>'"/);
      await follow(main, 'input[value="返回列表"]');
      assert.ok((await listRows(main)).some((cells) => cells[1] === hostileName));

      await main.fill('input[name=name]', hostileSearch);
      await follow(main, 'input[value="尋找"]');
      assert.equal(await main.inputValue('input[name=name]'), hostileSearch);
      assert.equal(await main.locator('input[onmouseover]').count(), 0);
      await main.hover('input[name=name]');
      assert.match(await main.locator('body').innerText(), /沒有資料/);
    });

    await t.test('a caption changed in the basic setup names the next pages', async () => {
      await follow(menu, 'text=基本設定', main);
      await main.fill('input[name=productStyle]', '款式');
      await follow(main, 'input[type=submit]');
      assert.equal(await main.title(), '成功更改基本設定');
      await follow(menu, 'text=基本設定', main);
      assert.equal(await main.inputValue('input[name=productStyle]'), '款式');
      await follow(main, 'tr:has-text("產品第二分類") input[type=button]');
      assert.equal(await main.title(), '產品款式列表');
    });

    await t.test('an employee added with some rights logs in with them; the forms never show a password', async () => {
      await follow(menu, 'text=員工管理', main);
      assert.equal(await main.title(), '員工列表');
      await follow(main, 'input[value="加入員工"]');
      const boxes = main.locator('input[type=checkbox]');
      assert.equal(await boxes.count(), 6);
      for (let i = 0; i < 6; i++) assert.ok(await boxes.nth(i).isChecked());
      await main.fill('input[name=id]', 'clerk');
      await main.fill('input[name=password]', 'abcd');
      await main.fill('input[name=name]', '陳大文');
      await main.fill('input[name=email]', hostileSearch);
      await main.fill('textarea[name=remark]', hostileName);
      await main.uncheck('input[name=setup]');
      await main.uncheck('input[name=emp]');
      await follow(main, 'input[type=submit]');
      assert.equal(await main.title(), '成功加入員工');
      assert.match(await main.locator('body').innerText(), /<script>alert\(1\)<\/script>'"/);

      await follow(main, 'input[value="返回員工管理"]');
      await follow(main, `#oTable tr:has-text("clerk") >> text=更改`);
      assert.equal(await main.title(), '更改員工');
      assert.equal(await main.inputValue('input[name=password]'), '');
      assert.equal(await main.inputValue('input[name=email]'), hostileSearch);
      assert.equal(await main.inputValue('textarea[name=remark]'), hostileName);
      assert.deepEqual(await main.locator('input[type=checkbox]:checked').evaluateAll((el) => el.map((e) => e.name)),
        ['login', 'product', 'deleteProduct', 'updateProduct']);
      await main.hover('input[name=email]');
      await page.locator('frame[name=main]').screenshot({ path: join(buildDir, 'browser-employee-form.png') });

      const clerkPage = await browser.newPage();
      const clerkMenu = await logIn(clerkPage, site, 'clerk', 'abcd');
      assert.deepEqual(await clerkMenu.locator('a').allInnerTexts(), ['更改個人資料', '產品管理', '說明書', '登出系統']);
      const clerkMain = await frameOf(clerkPage, 'main');
      await follow(clerkMenu, 'text=更改個人資料', clerkMain);
      assert.equal(await clerkMain.inputValue('input[name=password]'), '');
      assert.equal(await clerkMain.inputValue('input[name=name]'), '陳大文');
      assert.equal(await clerkMain.inputValue('input[name=email]'), hostileSearch);
      await clerkMain.hover('input[name=email]');
      await clerkPage.close();
    });

    assert.deepEqual(dialogs, []);
  });
