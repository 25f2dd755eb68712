// Drives the development panel's console page in Debian's chromium, as a person would: the
// C++ test (tests/e2e/console_browser_test.cpp) started the panel and an agent waiting for
// its pairing code, made the folders and files, and checks the computer's side afterwards.
//
//   node console.mjs <config.json>
//
// config: {page, code, folder, big, nested, many, empty, upload, command, keys, text,
// downloads, artifacts, result}.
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
  // The browser notes the 401 of the pages opened without the token, which are meant.
  let refusing = false;
  page.on('console', (m) => {
    if (m.type() === 'error' && !(refusing && m.text().includes('401'))) {
      result.errors.push('console: ' + m.text());
    }
  });
  fs.mkdirSync(cfg.artifacts, {recursive: true});
  const snap = (name) => page.screenshot({path: path.join(cfg.artifacts, name + '.png'),
                                          fullPage: true});
  const text = (sel) => page.locator(sel).innerText();
  const waitText = (sel, want) => page.waitForFunction(
      ([s, w]) => document.querySelector(s)?.textContent.includes(w), [sel, want]);

  begin('a page without the token, or with a wrong one, says what to do');
  const pageUrl = new URL(cfg.page);
  const refusal = async (url) => {
    const answer = await page.goto(url);
    return {status: answer.status(), title: await text('h1'), what: await text('.what'),
            scripts: await page.locator('script').count()};
  };
  refusing = true;
  result.noToken = await refusal(pageUrl.origin + '/');
  result.wrongToken = await refusal(pageUrl.origin + '/?token=wrong');
  await snap('00-no-token');
  // Its form opens the console with the token pasted in.
  await page.fill('input[name=token]', pageUrl.searchParams.get('token'));
  await page.getByRole('button', {name: 'Открыть консоль'}).click();
  await page.locator('#pcs').waitFor();
  refusing = false;

  begin('before the computer is linked: empty tables say so, the header says no computer');
  await waitText('#live', 'ни один ПК не подключён');
  result.liveBefore = await text('#live');
  result.pcsEmpty = await text('#pcs td.empty');
  result.messagesEmpty = await text('#messages li.empty');

  begin('confirm the pairing code');
  const pair = page.locator('#pairs tr', {hasText: cfg.code});
  await pair.getByRole('button', {name: 'подтвердить'}).click();
  const row = page.locator('#pcs tr[data-pc]');
  await row.locator('td.link-state', {hasText: 'да'}).waitFor();
  await page.locator('#live.good').waitFor();
  result.liveLinked = await text('#live');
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
  await page.locator('#entries button.link', {hasText: cfg.empty + '/'}).click();
  await waitText('#crumbs', cfg.empty);
  result.emptyFolder = await text('#entries td.empty');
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

  begin('take a screenshot: full width, then 1:1');
  const screen = page.locator('#screen');
  const img = page.locator('#shot-img');
  const shotNumber = () => img.evaluate((i) => Number(i.dataset.shot || 0));
  const shotAfter = (n) => page.waitForFunction(
      (k) => Number(document.getElementById('shot-img').dataset.shot || 0) > k &&
          document.getElementById('screen').dataset.busy === '0', n);
  await page.click('#shot');
  await shotAfter(0);
  result.shotInfo = await text('#shot-info');
  result.shown = await img.evaluate((i) => [i.naturalWidth, i.naturalHeight]);
  result.fit = [(await img.boundingBox()).width, (await screen.boundingBox()).width];
  await page.check('#zoom-actual');
  await page.waitForFunction(() => document.getElementById('shot-img').clientWidth ===
                                  document.getElementById('shot-img').naturalWidth);
  result.actual = await img.evaluate((i) => [i.clientWidth, i.clientHeight]);
  await page.check('#zoom-fit');
  await page.waitForFunction(() => document.getElementById('shot-img').clientWidth <
                                  document.getElementById('shot-img').naturalWidth);

  begin('click on the picture: a fresh one comes, the mark on the point');
  const box = await img.boundingBox();
  result.clickedAt = [0.25, 0.4];
  result.box = [box.width, box.height];
  await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.4);
  await shotAfter(1);
  await page.locator('#screen-status.good').waitFor();
  result.clickStatus = await text('#screen-status');
  const mark = await page.locator('#click-mark').boundingBox();
  const now = await img.boundingBox();
  result.mark = [(mark.x + mark.width / 2 - now.x) / now.width,
                 (mark.y + mark.height / 2 - now.y) / now.height];
  await img.scrollIntoViewIfNeeded();
  await snap('04-screen');

  begin('keys and text, each followed by a fresh picture');
  await page.fill('#keys', cfg.keys);
  await page.click('#press');
  await shotAfter(2);
  result.keyStatus = await text('#screen-status');
  await page.fill('#text', cfg.text);
  await page.click('#type');
  await shotAfter(3);
  result.typeStatus = await text('#screen-status');

  begin('live mode: pictures without actions while the tab is seen');
  await page.check('#shot-live');
  await shotAfter(6);  // three more
  // Hidden, it waits; seen again, it goes on.
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', {value: 'hidden', configurable: true});
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.waitForFunction(() => document.getElementById('screen').dataset.live === 'paused' &&
                                  document.getElementById('screen').dataset.busy === '0');
  const hiddenAt = await shotNumber();
  result.liveWhileHidden = await screen.evaluate((s) => s.dataset.live);
  await page.evaluate(() => {
    delete document.visibilityState;
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await shotAfter(hiddenAt);
  await page.uncheck('#shot-live');
  await page.waitForFunction(() => document.getElementById('screen').dataset.live === 'off' &&
                                  document.getElementById('screen').dataset.busy === '0');
  result.shots = await shotNumber();

  begin('any operation through the form of operations and their arguments');
  result.ops = await page.locator('#op option').evaluateAll((os) => os.map((o) => o.value));
  await page.selectOption('#op', 'read_chunk');
  result.readChunkArgs = await page.locator('#op-args li').allInnerTexts();
  result.readChunkStart = JSON.parse(await page.inputValue('#args'));
  await page.locator('#op-args button', {hasText: 'size'}).click();
  result.readChunkAdded = JSON.parse(await page.inputValue('#args'));
  await page.selectOption('#op', 'info');
  result.infoArgs = await page.locator('#op-args li').allInnerTexts();
  await page.click('#send');
  await waitText('#out', '"machine"');
  result.infoReply = await page.locator('#out').textContent();
  await page.selectOption('#op', 'click');
  await page.locator('#op').scrollIntoViewIfNeeded();
  await page.screenshot({path: path.join(cfg.artifacts, '05-operation.png')});

  // The picture for the README: the top of the page, the computer and, below it, its screen
  // with the last click marked.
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
