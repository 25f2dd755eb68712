// Runs the panel window's page bridge (the script the program compiles in, written to a file
// by tests/ui/window_test.cpp) in Debian's chromium, with a recording stand-in for WebKit's
// window.webkit.messageHandlers, and presses the mouse where the person would.
//
//   node bridge.mjs <script.js> <result.json> <artifacts dir>
//
// Writes {case: [messages posted]} as JSON; exits non-zero with the failing step on standard
// error. Every wait is for the page, with a time limit.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {chromium} from 'playwright-core';
import {chromiumPath} from './chromium.mjs';

const [scriptPath, resultPath, artifacts] = process.argv.slice(2);
const bridge = fs.readFileSync(scriptPath, 'utf8');

// A page bar of 60 px over the band: plain parts, controls, a marked area and a part whose
// own handler takes the press.
const kPage = `<!doctype html><html><head><meta charset="utf-8"><style>
  body { margin: 0; font: 14px sans-serif; }
  #bar { position: fixed; top: 0; left: 0; right: 0; height: 60px; background: #223; color: #fff; }
  #bar > * { position: absolute; top: 4px; height: 52px; width: 90px; margin: 0; }
  #plain { left: 0; } #button { left: 100px; } #link { left: 200px; display: block; }
  #nodrag { left: 300px; } #own { left: 400px; } #field { left: 500px; }
</style></head><body><div id="bar">
  <div id="plain">заголовок</div><button id="button">кнопка</button>
  <a id="link" href="#x">ссылка</a><div id="nodrag" data-nodrag><span>метка</span></div>
  <div id="own">своё</div><input id="field">
</div></body></html>`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-chromium-'));
let step = 'start';
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
    viewport: {width: 800, height: 300},
  });
  const page = context.pages()[0] || await context.newPage();
  page.setDefaultTimeout(30000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // WebKit's handler, recording; then the bridge, as WebKit injects it at document start.
  await page.addInitScript(() => {
    window.posted = [];
    window.webkit = {messageHandlers: {zelkWindow: {postMessage: (m) => window.posted.push(m)}}};
  });
  await page.addInitScript(bridge);
  step = 'load the page';
  // A navigation, so that the init scripts run as at any document start.
  await page.goto('data:text/html;charset=utf-8,' + encodeURIComponent(kPage));
  await page.evaluate(() => document.getElementById('own').addEventListener(
      'mousedown', (e) => e.preventDefault()));

  const centre = async (sel, y) => {
    const box = await page.locator(sel).boundingBox();
    return [box.x + box.width / 2, y];
  };
  const cases = {
    'plain at 10': async () => page.mouse.click(...await centre('#plain', 10)),
    'plain at 41': async () => page.mouse.click(...await centre('#plain', 41)),
    'plain at 42': async () => page.mouse.click(...await centre('#plain', 42)),
    'double click': async () => page.mouse.dblclick(...await centre('#plain', 20)),
    'right button': async () => page.mouse.click(...await centre('#plain', 20), {button: 'right'}),
    'button': async () => page.mouse.click(...await centre('#button', 20)),
    'link': async () => page.mouse.click(...await centre('#link', 20)),
    'input': async () => page.mouse.click(...await centre('#field', 20)),
    'inside data-nodrag': async () => page.mouse.click(...await centre('#nodrag span', 20)),
    'default prevented': async () => page.mouse.click(...await centre('#own', 20)),
    'own bar': async () => {
      await page.evaluate(() => { window.zelkOwnBar = true; });
      await page.mouse.click(...await centre('#plain', 20));
      await page.evaluate(() => { window.zelkOwnBar = false; });
    },
  };
  const result = {};
  for (const [name, act] of Object.entries(cases)) {
    step = name;
    await page.evaluate(() => { window.posted = []; });
    await act();
    // The listener runs inside the press's own dispatch, before the click resolves; one more
    // round trip to the page makes sure of it.
    result[name] = await page.evaluate(() => window.posted.slice());
  }
  step = 'screenshot';
  fs.mkdirSync(artifacts, {recursive: true});
  await page.screenshot({path: path.join(artifacts, 'bridge-page.png')});
  result.errors = errors;
  fs.writeFileSync(resultPath, JSON.stringify(result));
} catch (e) {
  console.error(`step "${step}": ${e.stack || e}`);
  process.exitCode = 1;
} finally {
  if (context) await context.close();
  fs.rmSync(profile, {recursive: true, force: true});
}
