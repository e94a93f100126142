// Name searches in a real browser read whole Chinese characters: staff add
// products whose names hold the bytes of 中, 北 or 許 without the
// character, and a visitor's searches find exactly the names that hold it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { launchBrowser, logIn, productList, startTavro, submit } from './support/tavro.js';

// The names in the list's rows (the column headed 名稱), in the order shown.
async function listedNames(frame) {
  const [head, ...rows] = await frame.locator('#oTable tr').allInnerTexts();
  const column = head.split('\t').indexOf('名稱');
  return rows.map((row) => row.split('\t')[column]);
}

test('a visitor searching for 中, 北 and 許 finds exactly the names holding them', async (t) => {
  const site = await startTavro();
  t.after(site.stop);
  const staff = await launchBrowser();
  t.after(() => staff.close());
  const page = await staff.newPage();
  const menu = await logIn(page, site);
  const main = await productList(page, menu);

  // 奶一 holds 中's bytes across two characters, 奶 begins like 北 (whose
  // second byte is `_`), 有\ holds 許's bytes (whose second byte is `\`).
  const names = ['中文', '奶一', '北京', '奶茶', '許願', '有\\', '中北許'];
  await Promise.all([main.waitForURL(/page=insertProductForm/), main.click("input[value='加入']")]);
  for (const [i, name] of names.entries()) {
    await main.fill('input[name=name]', name);
    await submit(main, '加入');
    assert.equal(await main.title(), '成功加入產品');
    if (i + 1 < names.length) {
      await Promise.all([main.waitForURL(/page=insertProductForm/), main.click("input[value='加入新資料']")]);
    }
  }

  const visitor = await launchBrowser();
  t.after(() => visitor.close());
  const guest = await visitor.newPage();
  await guest.goto(`${site.url}/?page=searchProduct`);
  // Greatest id first: the products were added in the order of `names`.
  for (const [search, found] of [['中', ['中北許', '中文']], ['北', ['中北許', '北京']], ['許', ['中北許', '許願']]]) {
    await guest.fill('input[name=name]', search);
    await submit(guest, '尋找');
    assert.deepEqual(await listedNames(guest), found, search);
  }
});
