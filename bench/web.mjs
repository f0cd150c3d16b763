// What the page costs: its files after gzip, the time from the page's load to the menu in
// headless chromium, and from a key (typed, or tapped on the page's own keys) to its screen
// drawn, each beside its goal.
//
//   node bench/web.mjs SITE_DIR SAVE [KEYS]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { serve } from '../tests/web/serve.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = createRequire(path.join(here, '../web/package.json'))('playwright-core');
const [siteDir, save, keyCount = '200'] = process.argv.slice(2);

const gz = (file) => zlib.gzipSync(fs.readFileSync(path.join(siteDir, file)), { level: 9 }).length;
const files = fs.readdirSync(siteDir).sort();
const whole = files.reduce((sum, f) => sum + gz(f), 0);
const kb = (n) => (n / 1024).toFixed(1);
console.log('| the page, after gzip -9 | KB | goal |\n|---|---:|---|');
for (const f of files) console.log(`| ${f} | ${kb(gz(f))} | ${f === 'minueta.wasm' ? 'at most 170' : ''} |`);
console.log(`| the whole page | ${kb(whole)} | at most 350 |`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

const site = await serve(siteDir);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
const loads = [];
for (let run = 0; run < 10; ++run) {
  const page = await browser.newPage();
  await page.goto(site.url, { waitUntil: 'commit' });
  await page.waitForSelector('#file', { state: 'attached' });
  await page.setInputFiles('#file', save);
  await page.waitForFunction(() => document.documentElement.dataset.idle === 'yes');
  // From the start of the navigation, as the page's own clock counts it.
  loads.push(await page.evaluate(() => performance.now()));
  await page.close();
}

// A key, from its keydown (typed) or its click (tapped on the page's own keys) to its screen
// drawn and the program waiting again. Each comes as a person's would, in a task of its own: a
// loop in the page would meet the browsers' clamp on nested timers. A refused menu key rewrites
// the prompt; a view draws the disk prompt and the values.
const page = await browser.newPage();
await page.goto(site.url);
await page.setInputFiles('#file', save);
await page.waitForFunction(() => document.documentElement.dataset.idle === 'yes');
await page.focus('textarea.xterm-helper-textarea');
async function timed(eventName, act) {
  await page.evaluate((eventName) => {
    const root = document.documentElement;
    window.timed = new Promise((resolve) => {
      let start;
      // Before the page's own handlers, which send the key on at once.
      window.addEventListener(eventName, () => {
        start = performance.now();
      }, { capture: true, once: true });
      const seen = new MutationObserver(() => {
        if (start === undefined || root.dataset.idle !== 'yes') return;
        seen.disconnect();
        resolve(performance.now() - start);
      });
      seen.observe(root, { attributes: true, attributeFilter: ['data-idle'] });
    });
  }, eventName);
  await act();
  return page.evaluate(() => window.timed);
}
const typedTimes = [];
for (let i = 0; i < Number(keyCount); ++i)
  typedTimes.push(await timed('keydown', () => page.keyboard.type(['9', '1', 'k', 'k'][i % 4])));
const keyTimes = [];
for (let i = 0; i < Number(keyCount); ++i) {
  const key = ['9', '1', 'N', 'N'][i % 4];
  keyTimes.push(await timed('click', () => page.click(`#keys button[data-key="${key}"]`)));
}
await browser.close();
site.close();

console.log('\n| headless chromium | median, ms | slowest, ms | goal |\n|---|---:|---:|---|');
console.log(`| page load to the menu drawn, ${loads.length} loads | ${median(loads).toFixed(1)} | ${Math.max(...loads).toFixed(1)} | at most 500 |`);
console.log(`| key to screen, ${typedTimes.length} keys typed | ${median(typedTimes).toFixed(2)} | ${Math.max(...typedTimes).toFixed(2)} | at most 5 |`);
console.log(`| key to screen, ${keyTimes.length} taps on the page's keys | ${median(keyTimes).toFixed(2)} | ${Math.max(...keyTimes).toFixed(2)} | at most 5 |`);
