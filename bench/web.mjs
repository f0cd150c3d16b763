// What the page costs: its files after gzip, the time from the page's load to the menu in
// headless chromium, and from a key to its screen drawn, each beside its goal.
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

// A key, from its tap on the page's own keys to the screen drawn for it and the program waiting
// again. A refused menu key rewrites the prompt; a view draws the disk prompt and the values.
const page = await browser.newPage();
await page.goto(site.url);
await page.setInputFiles('#file', save);
await page.waitForFunction(() => document.documentElement.dataset.idle === 'yes');
const keyTimes = await page.evaluate(async (count) => {
  const root = document.documentElement;
  const button = (key) => document.querySelector(`#keys button[data-key="${key}"]`);
  const keys = ['9', '1', 'N', 'N'].map(button);
  const times = [];
  for (let i = 0; i < count; ++i) {
    const done = new Promise((resolve) => {
      const seen = new MutationObserver(() => {
        if (root.dataset.idle !== 'yes') return;
        seen.disconnect();
        resolve(performance.now());
      });
      seen.observe(root, { attributes: true, attributeFilter: ['data-idle'] });
    });
    const start = performance.now();
    keys[i % keys.length].click();
    times.push((await done) - start);
  }
  return times;
}, Number(keyCount));
await browser.close();
site.close();

console.log('\n| headless chromium | median, ms | slowest, ms | goal |\n|---|---:|---:|---|');
console.log(`| page load to the menu drawn, ${loads.length} loads | ${median(loads).toFixed(1)} | ${Math.max(...loads).toFixed(1)} | at most 500 |`);
console.log(`| key to screen, ${keyTimes.length} keys | ${median(keyTimes).toFixed(2)} | ${Math.max(...keyTimes).toFixed(2)} | at most 5 |`);
