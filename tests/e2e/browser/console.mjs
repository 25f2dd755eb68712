// Drives the development panel's console page in Debian's chromium, as a person would: the
// C++ test (tests/e2e/console_browser_test.cpp) started the panel and an agent waiting for
// its pairing code, made the folders and files, and checks the computer's side afterwards.
//
//   node console.mjs <config.json>
//
// config: {page, code, folder, big, nested, many, upload, command, downloads, artifacts,
// result}.
// Writes `result` (what the page showed and did, and "ms": how long each step took) as JSON;
// exits non-zero with the failing step on standard error. Every wait is for something on the
// page, with a time limit; screenshots of the page go to `artifacts`.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {chromium} from 'playwright-core';
import {chromiumPath} from './chromium.mjs';

const cfg = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const kWait = 30000;

let step = 'start';
const result = {errors: [], ms: {}};
let lap = Date.now();
function begin(name) {
  const now = Date.now();
  result.ms[step] = now - lap;
  lap = now;
  step = name;
}
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-chromium-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: process.getuid() !== 0,  // root gets --no-sandbox, as it must
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    acceptDownloads: true,
    downloadsPath: cfg.downloads,
    viewport: {width: 1280, height: 900},
    locale: 'ru-RU',
  });
  const page = context.pages()[0] || await context.newPage();
  page.setDefaultTimeout(kWait);
  page.on('pageerror', (e) => result.errors.push('page: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') result.errors.push('console: ' + m.text());
  });
  fs.mkdirSync(cfg.artifacts, {recursive: true});
  const snap = (name) => page.screenshot({path: path.join(cfg.artifacts, name + '.png'),
                                          fullPage: true});
  const text = (sel) => page.locator(sel).innerText();
  const waitText = (sel, want) => page.waitForFunction(
      ([s, w]) => document.querySelector(s)?.textContent.includes(w), [sel, want]);

  begin('open the page and confirm the pairing code');
  await page.goto(cfg.page);
  await page.locator('#live.good').waitFor();
  const pair = page.locator('#pairs tr', {hasText: cfg.code});
  await pair.getByRole('button', {name: 'подтвердить'}).click();
  const row = page.locator('#pcs tr[data-pc]');
  await row.locator('td.link-state', {hasText: 'да'}).waitFor();
  // The greeting: the agent started with access on.
  await row.locator('td.access', {hasText: 'да'}).waitFor();
  result.pcRow = await row.innerText();
  await page.locator('#messages li', {hasText: 'hello'}).first().waitFor();
  await snap('01-linked');

  begin('access off and on again, seen live');
  await row.getByRole('button', {name: 'Доступ выкл.'}).click();
  await row.locator('td.access', {hasText: 'нет'}).waitFor();
  await row.getByRole('button', {name: 'Доступ вкл.'}).click();
  await row.locator('td.access', {hasText: 'да'}).waitFor();

  begin('browse into the folder made for the test');
  await page.fill('#path', cfg.folder);
  await page.click('#open');
  await page.locator('#entries tr[data-name]').first().waitFor();
  result.folderEntries = await page.locator('#entries tr[data-name]').evaluateAll(
      (rows) => rows.map((r) => r.dataset.name));
  result.markupInNames = await page.locator('#entries b').count();
  await page.locator('#entries button.link', {hasText: cfg.nested + '/'}).click();
  await waitText('#crumbs', cfg.nested);
  result.nestedEntries = await page.locator('#entries tr[data-name]').evaluateAll(
      (rows) => rows.map((r) => r.dataset.name));
  result.crumbs = await text('#crumbs');
  // Back up one level through the breadcrumbs, then into the folder too big to list whole.
  await page.locator('#crumbs button', {hasText: path.basename(cfg.folder)}).click();
  await page.locator('#entries button.link', {hasText: cfg.many + '/'}).click();
  await waitText('#more', 'не показано');
  result.manyNote = await text('#more');
  result.manyShown = await page.locator('#entries tr[data-name]').count();
  await page.locator('#crumbs button', {hasText: path.basename(cfg.folder)}).click();
  await page.locator('#entries tr[data-name]', {hasText: cfg.big}).waitFor();

  begin('download the big file in pieces');
  const downloading = page.waitForEvent('download', {timeout: 120000});
  await page.locator('#entries tr[data-name]', {hasText: cfg.big})
      .getByRole('button', {name: 'скачать'}).click();
  const download = await downloading;
  result.downloaded = path.join(cfg.downloads, download.suggestedFilename());
  await download.saveAs(result.downloaded);
  await waitText('#down-status', 'скачано');
  result.downloadStatus = await text('#down-status');
  result.downloadProgress = await page.$eval('#down-progress', (p) => [p.value, p.max]);
  await snap('02-downloaded');

  begin('upload a file in pieces');
  await page.setInputFiles('#up-file', cfg.upload);
  await page.click('#upload');
  await waitText('#up-status', 'загружено');
  result.uploadStatus = await text('#up-status');
  result.uploadProgress = await page.$eval('#up-progress', (p) => [p.value, p.max]);
  await page.locator('#entries tr[data-name]', {hasText: path.basename(cfg.upload)}).waitFor();

  begin('run a command');
  await page.fill('#cmd', cfg.command);
  await page.click('#run');
  await waitText('#run-status', 'код');
  result.runStatus = await text('#run-status');
  result.stdout = await page.locator('#stdout').textContent();
  result.stderr = await page.locator('#stderr').textContent();
  await snap('03-command');

  begin('take a screenshot and click on it');
  await page.click('#shot');
  await waitText('#shot-info', 'пикселей');
  result.shotInfo = await text('#shot-info');
  const img = page.locator('#shot-img');
  const box = await img.boundingBox();
  result.clickedAt = [0.25, 0.4];
  result.box = [box.width, box.height];
  await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.4);
  await page.locator('#screen-status.good').waitFor();
  result.clickStatus = await text('#screen-status');
  result.shown = await img.evaluate((i) => [i.naturalWidth, i.naturalHeight]);
  await img.scrollIntoViewIfNeeded();
  await snap('04-screen');

  begin('any operation through the JSON form');
  await page.fill('#op', 'info');
  await page.fill('#args', '{}');
  await page.click('#send');
  await waitText('#out', '"machine"');
  result.infoReply = await page.locator('#out').textContent();

  // The picture for the README: the top of the page, with the computer and its screen.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({path: path.join(cfg.artifacts, 'console.png')});
  begin('done');
} catch (e) {
  result.failure = `${step}: ${e.message}`;
} finally {
  if (context) await context.close().catch(() => {});
  fs.rmSync(profile, {recursive: true, force: true});
}
fs.writeFileSync(cfg.result, JSON.stringify(result, null, 2));
if (result.failure) {
  console.error(result.failure);
  process.exit(1);
}
