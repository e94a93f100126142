// What every browser journey needs: the built tavro started in a scratch
// folder on a port of its own, a fresh headless chromium, and the login.
//
//   const site = await startTavro();         t.after(site.stop);
//   const browser = await launchBrowser();   t.after(() => browser.close());
//   const page = await browser.newPage();
//   const menu = await logIn(page, site);    // the menu frame
//   const main = await productList(page, menu);   // the staff's product list
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.TAVRO_SOURCE_DIR ?? join(here, '..', '..', '..');
export const buildDir = process.env.TAVRO_BINARY_DIR ?? join(sourceDir, 'build');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// tavro serving a freshly seeded database (admin/vqlmz) on a free port.
// site.url is http://localhost:PORT; site.log() what it printed so far.
export async function startTavro() {
  const program = join(buildDir, 'shell', 'tavro');
  const seed = join(buildDir, 'tests', 'browser', 'seed_database');
  for (const needed of [program, seed]) {
    if (!existsSync(needed)) throw new Error(`${needed} is not built`);
  }
  const folder = mkdtempSync(join(tmpdir(), 'tavro-browser-'));
  cpSync(join(sourceDir, 'www'), folder, { recursive: true });
  const port = await freePort();
  execFileSync(seed, [folder, String(port)]);

  let output = '';
  const child = spawn(program, [], { cwd: folder, stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, DISPLAY: '' } });
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));

  const deadline = Date.now() + 20000;
  while (!(await accepts(port))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`tavro did not serve on ${port}:\n${output}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    port,
    folder,
    url: `http://localhost:${port}`,
    log: () => output,
    async stop() {
      child.kill('SIGTERM');
      await exited;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Debian's chromium, headless, with a profile of its own.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'tavro-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1024, height: 700 },
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

// Logs in through login.htm and returns the menu frame of the frameset.
export async function logIn(page, site, id = 'admin', password = 'vqlmz') {
  await page.goto(`${site.url}/`);
  await page.fill('input[name=id]', id);
  await page.fill('input[name=password]', password);
  await page.click('input[type=submit]');
  return frameOf(page, 'menu');
}

// Submits the frame's form by its button and waits for the next page.
export async function submit(frame, button) {
  await Promise.all([frame.waitForNavigation(), frame.click(`input[type=submit][value='${button}']`)]);
}

// The named frame of the frameset, loaded.
export async function frameOf(page, name) {
  const element = await page.waitForSelector(`frame[name=${name}]`, { state: 'attached' });
  const frame = await element.contentFrame();
  await frame.waitForLoadState('load');
  await frame.waitForSelector('body');
  return frame;
}

// The main frame showing the staff's product list, opened from the menu.
export async function productList(page, menu) {
  const main = await frameOf(page, 'main');
  await Promise.all([main.waitForURL(/page=searchProduct/), menu.click('text=產品管理')]);
  assert.equal(await main.title(), '產品列表');
  return main;
}
