// Product photos in a real browser: staff upload a photo through the
// product's update form (setInputFiles), a visitor sees its thumbnail in the
// public catalogue and the large photo on the product's page, once at a
// desktop size and once on a 360-pixel-wide phone screen, where nothing may
// be wider than the screen.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, launchBrowser, logIn, productList, startTavro } from './support/tavro.js';

// Whether every image of the page has loaded with pixels (no broken image).
async function imagesLoaded(page, selector) {
  return page.$$eval(selector, (images) => images.length > 0 && images.every((i) => i.complete && i.naturalWidth > 0));
}

async function widerThanScreen(page) {
  return page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
}

test('staff upload a photo; a visitor sees it in the list and on the product page, on a desktop and on a phone', async (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'tavro-photo-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  const picture = join(scratch, 'teapot.jpg');
  execFileSync('convert', ['-size', '2000x1500', 'gradient:red-blue', '-quality', '90', picture]);

  const site = await startTavro();
  t.after(site.stop);
  const staff = await launchBrowser();
  t.after(() => staff.close());
  const page = await staff.newPage();
  const menu = await logIn(page, site);
  const main = await productList(page, menu);
  await Promise.all([main.waitForURL(/page=updateProductForm/), main.click('a:has-text("更改")')]);
  assert.equal(await main.title(), '更改產品');

  await main.setInputFiles('input[name=photo]', picture);
  await Promise.all([main.waitForNavigation(), main.click("input[type=submit][value='加入相片']")]);
  assert.equal(await main.title(), '更改產品相片');
  assert.equal(await main.locator('font[color="#FF0000"]').count(), 0);
  assert.ok(await imagesLoaded(main, 'img.thumb'));
  await page.locator('frame[name=main]').screenshot({ path: join(buildDir, 'browser-photo-upload.png') });

  const visitor = await launchBrowser();
  t.after(() => visitor.close());
  const guest = await visitor.newPage();
  for (const [name, size] of [['desktop', { width: 1024, height: 700 }], ['phone', { width: 360, height: 740 }]]) {
    await guest.setViewportSize(size);
    await guest.goto(`${site.url}/?page=searchProduct`);
    assert.equal(await guest.title(), '產品列表');
    assert.ok(await imagesLoaded(guest, '#oTable img.thumb'), `${name}: thumbnail`);
    assert.equal(await widerThanScreen(guest), false, `${name}: list wider than the screen`);
    await guest.screenshot({ path: join(buildDir, `browser-photo-list-${name}.png`), fullPage: true });

    await Promise.all([guest.waitForURL(/page=selectProduct/), guest.click('#oTable img.thumb')]);
    assert.equal(await guest.title(), '檢視產品');
    assert.ok(await imagesLoaded(guest, 'img.mainphoto'), `${name}: large photo`);
    const shown = await guest.$eval('img.mainphoto', (i) => i.getBoundingClientRect().width);
    assert.ok(shown <= size.width, `${name}: photo ${shown} px wide`);
    assert.equal(await widerThanScreen(guest), false, `${name}: product page wider than the screen`);
    await guest.screenshot({ path: join(buildDir, `browser-photo-product-${name}.png`), fullPage: true });
  }
});
