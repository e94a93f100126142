// Products in a real browser: a staff member adds a category with a Chinese
// name and a product in it, finds the product by a Chinese name, changes it
// while a second window holds an older form, a visitor finds it in the
// public catalogue, and it is deleted; hostile values typed into the forms
// run no script.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, frameOf, launchBrowser, logIn, productList, startTavro, submit } from './support/tavro.js';

const versionMessage = '資料版本錯誤, 有其他員工更改這資料, 以下是更新版本, 請重新更改.';

async function searchByName(frame, name) {
  await frame.fill('input[name=name]', name);
  await submit(frame, '尋找');
}

// The text of the list's data rows (the head row left out).
async function rowTexts(frame) {
  return (await frame.locator('#oTable tr').allInnerTexts()).slice(1);
}

// Adds a category through the basic setup's button beside its caption.
async function addCategory(page, menu, name) {
  const main = await frameOf(page, 'main');
  await Promise.all([main.waitForURL(/page=updateBasicSetupForm/), menu.click('text=基本設定')]);
  await Promise.all([main.waitForURL(/page=searchProductCategory/),
    main.click('tr:has-text("產品第一分類") input[type=button]')]);
  assert.equal(await main.title(), '產品類別列表');
  await Promise.all([main.waitForURL(/page=insertProductCategoryForm/), main.click("input[value='加入']")]);
  await main.fill('input[name=name]', name);
  await submit(main, '加入');
  assert.equal(await main.title(), '成功加入產品類別');
  assert.match(await main.locator('body').innerText(), new RegExp(`名稱:\\s+${name}`));
}

// Fails the test on any alert, confirm or prompt in the context's pages.
function forbidDialogs(context, seen) {
  context.on('dialog', async (dialog) => {
    seen.push(dialog.message());
    await dialog.dismiss();
  });
}

test('staff add a Chinese category and a product in it, find, change under a second older form, and delete it; a visitor finds it', async (t) => {
  const site = await startTavro();
  t.after(site.stop);
  const staff = await launchBrowser();
  t.after(() => staff.close());
  const page = await staff.newPage();
  const menu = await logIn(page, site);
  await addCategory(page, menu, '青瓷茶具');
  const main = await productList(page, menu);

  // Add: a Chinese name in the new category.
  await Promise.all([main.waitForURL(/page=insertProductForm/), main.click("input[value='加入']")]);
  assert.equal(await main.title(), '加入產品');
  assert.equal(await main.inputValue('input[name=id]'), '10001');  // after the seeded 10000
  await main.fill('input[name=name]', '青花瓷茶壺');
  await main.selectOption('select[name=category]', { label: '青瓷茶具' });
  await main.fill('input[name=purchasePrice]', '120.5');
  await main.fill('input[name=salePrice]', '200');
  await main.fill('input[name=totalQuantity]', '7');
  await main.fill('input[name=website]', 'https://example.com/teapot');
  await main.fill('textarea[name=description]', '景德鎮手繪青花, 容量六百毫升.');
  await main.evaluate(() => window.scrollTo(0, 0));  // filling the wide fields scrolled it sideways
  await page.locator('frame[name=main]').screenshot({ path: join(buildDir, 'browser-product-form.png') });
  await submit(main, '加入');
  assert.equal(await main.title(), '成功加入產品');
  const added = await main.locator('table[bgcolor="#FFFFCC"]').innerText();
  assert.match(added, /編號:\s+10001/);
  assert.match(added, /類別:\s+青瓷茶具/);
  assert.match(added, /名稱:\s+青花瓷茶壺/);
  assert.match(added, /銷售價格:\s+200\.00/);

  // Find it by a Chinese name search.
  await Promise.all([main.waitForURL(/page=searchProduct/), main.click("input[value='返回列表']")]);
  await searchByName(main, '青花');
  assert.deepEqual(await rowTexts(main), ['青瓷茶具\t會計\t10001\t\t青花瓷茶壺\t200.00\thttps://example.com/teapot\t檢視 / 更改 / 刪除']);
  await page.locator('frame[name=main]').screenshot({ path: join(buildDir, 'browser-product-list.png') });

  // Two forms of version 0: this window's and an older one in a second
  // window of the same browser (the session's key is this browser's).
  const updateAddress = await main.locator('a', { hasText: '更改' }).getAttribute('href');
  await Promise.all([main.waitForURL(/page=updateProductForm/), main.click('a:has-text("更改")')]);
  const older = await page.context().newPage();
  await older.goto(`${site.url}/${updateAddress}`);
  assert.equal(await older.title(), '更改產品');

  await main.fill('input[name=name]', '青花瓷茶壺 (大)');
  await submit(main, '更改');
  assert.equal(await main.title(), '成功更改產品');
  assert.match(await main.locator('body').innerText(), /名稱:\s+青花瓷茶壺 \(大\)/);

  await older.fill('input[name=salePrice]', '250');
  await Promise.all([older.waitForNavigation(), older.click("input[type=submit][value='更改']")]);
  assert.equal(await older.title(), '更改產品錯誤');
  assert.match(await older.locator('font[color="#FF0000"]').innerText(), new RegExp(versionMessage.replace(/[.()]/g, '\\$&')));
  assert.equal(await older.inputValue('input[name=salePrice]'), '250.00');  // its own values, kept
  await Promise.all([older.waitForNavigation(), older.click("input[type=submit][value='更改']")]);
  assert.equal(await older.title(), '成功更改產品');
  assert.match(await older.locator('body').innerText(), /銷售價格:\s+250\.00/);

  // A visitor, without a login, finds it in the public catalogue.
  const visitor = await launchBrowser();
  t.after(() => visitor.close());
  const guest = await visitor.newPage();
  await guest.goto(`${site.url}/?page=searchProduct`);
  assert.equal(await guest.title(), '產品列表');
  await guest.selectOption('select[name=category]', { label: '青瓷茶具' });
  await submit(guest, '尋找');
  let rows = await rowTexts(guest);
  assert.equal(rows.length, 1);
  assert.match(rows[0], /^青瓷茶具\t/);
  await guest.screenshot({ path: join(buildDir, 'browser-product-catalogue.png') });
  await guest.selectOption('select[name=category]', { label: '所有' });
  await searchByName(guest, '青花');
  rows = await rowTexts(guest);
  assert.equal(rows.length, 1);
  assert.match(rows[0], /青花瓷茶壺\t250\.00\thttps:\/\/example\.com\/teapot\t檢視$/);
  await Promise.all([guest.waitForURL(/page=selectProduct/), guest.click('text=檢視')]);
  assert.equal(await guest.title(), '檢視產品');
  const shown = await guest.locator('table[bgcolor="#FFFFCC"]').innerText();
  assert.match(shown, /銷售價格:\s+250\.00/);
  assert.doesNotMatch(shown, /120\.50/);  // the purchase price is not the visitor's
  assert.equal(await guest.locator('a', { hasText: 'example.com' }).getAttribute('href'), 'https://example.com/teapot');

  // Delete it.
  await productList(page, menu);
  await searchByName(main, '青花');
  await Promise.all([main.waitForURL(/page=deleteProductForm/), main.click('a:has-text("刪除")')]);
  assert.equal(await main.title(), '刪除產品確認');
  await Promise.all([main.waitForURL(/page=deleteProduct&/), main.click("input[value='是, 立即刪除']")]);
  assert.equal(await main.title(), '成功刪除產品');
  await productList(page, menu);
  await searchByName(main, '青花');
  assert.match(await main.locator('body').innerText(), /沒有資料/);
});

test('hostile values typed into the product forms come back as text and run nothing', async (t) => {
  const site = await startTavro();
  t.after(site.stop);
  const staff = await launchBrowser();
  t.after(() => staff.close());
  const dialogs = [];
  forbidDialogs(staff, dialogs);
  const page = await staff.newPage();
  const menu = await logIn(page, site);
  const main = await productList(page, menu);

  const name = `<script>alert(1)</script>'"`;
  const description = '<img src=x onerror=alert(2)>';
  await Promise.all([main.waitForURL(/page=insertProductForm/), main.click("input[value='加入']")]);
  await main.fill('input[name=name]', name);
  await main.fill('input[name=website]', 'javascript:alert(3)');
  await main.fill('textarea[name=description]', description);
  await submit(main, '加入');
  assert.equal(await main.title(), '成功加入產品');
  const shown = await main.locator('table[bgcolor="#FFFFCC"]').innerText();
  assert.ok(shown.includes(name), shown);
  assert.ok(shown.includes(description), shown);
  assert.equal(await main.locator('a', { hasText: 'javascript:' }).getAttribute('href'), '#');

  await productList(page, menu);
  const search = `x' onmouseover=alert(4) '`;
  await searchByName(main, search);
  assert.equal(await main.inputValue('input[name=name]'), search);
  await main.hover('input[name=name]');
  await main.fill('input[name=name]', '');
  await submit(main, '尋找');
  const hostileRow = main.locator('#oTable tr', { hasText: 'javascript:' });
  assert.ok((await hostileRow.innerText()).includes(name));
  await hostileRow.locator('a', { hasText: 'javascript:' }).hover();

  // The update form shows the values in its fields, as typed.
  await Promise.all([main.waitForURL(/page=updateProductForm/), hostileRow.locator('a:has-text("更改")').click()]);
  assert.equal(await main.inputValue('input[name=name]'), name);
  assert.equal(await main.inputValue('textarea[name=description]'), description);
  await submit(main, '更改');
  assert.equal(await main.title(), '成功更改產品');

  // And a visitor's view of it.
  const visitor = await launchBrowser();
  t.after(() => visitor.close());
  forbidDialogs(visitor, dialogs);
  const guest = await visitor.newPage();
  await guest.goto(`${site.url}/?page=searchProduct`);
  await Promise.all([guest.waitForURL(/page=selectProduct/), guest.locator('#oTable tr', { hasText: 'javascript:' }).locator('text=檢視').click()]);
  assert.ok((await guest.locator('body').innerText()).includes(name));
  // Follow the address link in this window (a new one would hide a dialog).
  const address = await guest.locator('a', { hasText: 'javascript:' }).getAttribute('href');
  await guest.evaluate((href) => { window.location.href = href; }, address);
  await guest.waitForTimeout(300);

  assert.deepEqual(dialogs, []);
});
