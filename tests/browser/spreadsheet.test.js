// The catalogue out as a spreadsheet file and back in, and the change seen
// in its history: staff export the product list (the browser downloads a
// UTF-8 CSV with a byte-order mark), change a price in the file, import it
// through the form (preview, the choice to update existing products,
// store), and find the change on the product's history page.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { launchBrowser, logIn, productList, startTavro, submit } from './support/tavro.js';

test('staff export the catalogue as CSV, change a price in the file, import it and see it in the history', async (t) => {
  const site = await startTavro();
  t.after(() => site.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const scratch = mkdtempSync(join(tmpdir(), 'tavro-import-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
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

  // The price changed as a spreadsheet would save it: the same file, one cell other.
  lines[1] = lines[1].replace(',250,500,0,', ',250,600,0,');
  const changed = join(scratch, 'products.csv');
  writeFileSync(changed, Buffer.concat([bytes.subarray(0, 3), Buffer.from(lines.join('\r\n'), 'utf8')]));

  const updateAddress = await main.locator('a', { hasText: '更改' }).getAttribute('href');
  await Promise.all([main.waitForURL(/page=importProductForm/), main.click('text=匯入CSV')]);
  await main.setInputFiles('input[name=file]', changed);
  await submit(main, '預覽');
  assert.equal(await main.title(), '匯入產品預覽');
  assert.match(await main.locator('#problems').innerText(), /2\s+編號\s+編號已被其他產品使用/);
  await main.selectOption('select[name=existing]', 'update');
  await submit(main, '重新預覽');
  assert.equal(await main.locator('#problems').count(), 0);
  assert.match(await main.locator('#oTable').innerText(), /2\s+更改\s+10000\s+Tavro會計系統 \(總帳版\).*600\.00/);
  await submit(main, '儲存');
  assert.equal(await main.title(), '成功匯入產品');

  await main.goto(`${site.url}/${updateAddress}`);
  await Promise.all([main.waitForURL(/page=productHistory/), main.click("input[value='更改記錄']")]);
  assert.equal(await main.title(), '產品更改記錄');
  assert.match(await main.locator('#oTable').innerText(), /admin\s+Product\s+\d+\s+更改\s+salePrice: 500 -> 600/);
});
