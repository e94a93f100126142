// The catalogue out as a spreadsheet file and a change seen in its history:
// staff export the product list (the browser downloads a UTF-8 CSV with a
// byte-order mark), change a price, and find the change on the product's
// history page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { launchBrowser, logIn, productList, startTavro } from './support/tavro.js';

test('staff export the catalogue as CSV, change a price and see it in the product history', async (t) => {
  const site = await startTavro();
  t.after(() => site.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage();
  const menu = await logIn(page, site);
  const main = await productList(page, menu);

  const [download] = await Promise.all([page.waitForEvent('download'), main.click('text=匯出CSV (UTF-8)')]);
  assert.equal(download.suggestedFilename(), 'products.csv');
  const bytes = readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const lines = bytes.subarray(3).toString('utf8').split('\r\n');
  assert.equal(lines[0], '編號,名稱,類別,種類,單位,採購價格,銷售價格,總存量,網站,簡介');
  assert.match(lines[1], /^10000,Tavro會計系統 \(總帳版\),軟件,會計,套,250,500,0,http:\/\/www\.example\.com/);

  const updateAddress = await main.locator('a', { hasText: '更改' }).getAttribute('href');
  await Promise.all([main.waitForURL(/page=updateProductForm/), main.click('a:has-text("更改")')]);
  await main.fill('input[name=salePrice]', '600');
  await Promise.all([main.waitForNavigation(), main.click("input[type=submit][value='更改']")]);
  assert.equal(await main.title(), '成功更改產品');

  await main.goto(`${site.url}/${updateAddress}`);
  await Promise.all([main.waitForURL(/page=productHistory/), main.click("input[value='更改記錄']")]);
  assert.equal(await main.title(), '產品更改記錄');
  assert.match(await main.locator('#oTable').innerText(), /admin\s+Product\s+\d+\s+更改\s+salePrice: 500 -> 600/);
});
