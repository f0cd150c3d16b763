// The page in real browsers: Debian's chromium (every case) and firefox-esr (the main path),
// driven headless by playwright-core, never a browser of its own. Each image the program reads
// is dropped, viewed, changed, stored and downloaded, and the download checked by mtools and
// fsck.fat (web_images check); the screen, read from xterm.js's buffer, is the native program's
// in tmux for the same keys.
//
// Environment: MINUETA_SITE and MINUETA_SINGLE (the two forms), MINUETA_NATIVE (the native
// program), MINUETA_WEB_IMAGES (tests/web/web_images), MINUETA_PICTURES (where the README's
// picture of the page goes, if set), MINUETA_BROWSERS (chromium,firefox by default).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { serve } from './serve.mjs';

// playwright-core as web/package-lock.json pins it (npm ci in web/).
const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium, firefox } = createRequire(path.join(here, '../../web/package.json'))('playwright-core');

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (./dev test-web sets it)`);
  return value;
};
const SITE = env('MINUETA_SITE');
const SINGLE = env('MINUETA_SINGLE');
const NATIVE = env('MINUETA_NATIVE');
const WEB_IMAGES = env('MINUETA_WEB_IMAGES');
const BROWSERS = (process.env.MINUETA_BROWSERS || 'chromium,firefox').split(',');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'minueta-web-'));
const images = path.join(work, 'images');
fs.mkdirSync(images);
execFileSync(WEB_IMAGES, ['make', images]);
const IMAGE_NAMES = JSON.parse(fs.readFileSync(path.join(images, 'images.json'), 'utf8'));
const { wide: WIDE, narrow: NARROW } = JSON.parse(execFileSync(WEB_IMAGES, ['widths'], { encoding: 'utf8' }));
const WIDE_SET = new Set(WIDE);
const NARROW_SET = new Set(NARROW);

// The keys of a session, step by step: "\r" is Enter, "\x03" Ctrl-C, the rest typed as it is.
const VIEW = ['1', 'k', 'k'];
const CHANGE = ['2', 'k', '2001\r', '2\r', '3\r', '44\r', 'y', 'k'];
const CHANGED = ['2001', '2', '3', '44'];

const LAUNCH = {
  chromium: () => chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] }),
  firefox: () => firefox.launch({ channel: 'moz-firefox', executablePath: '/usr/bin/firefox-esr', headless: true }),
};

// --- the page ---

// A browser whose language is `locale` (English unless told), in `timezoneId` if given.
async function openPage(browser, url, { timezoneId, locale = 'en-US' } = {}) {
  const context = await browser.newContext({
    acceptDownloads: true, viewport: { width: 1100, height: 900 }, locale, ...(timezoneId ? { timezoneId } : {}),
  });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => document.documentElement.dataset.state === 'ready');
  return { page, context, requests, errors, keys: 0, session: 0, browserName: browser.browserType().name() };
}

async function idle(p) {
  await p.page.waitForFunction(
    ([session, keys]) => {
      const d = document.documentElement.dataset;
      return d.session === String(session) && d.idle === 'yes' && Number(d.keys || 0) >= keys;
    },
    [p.session, p.keys],
    { timeout: 10000 },
  );
}

async function drop(p, file) {
  await p.page.setInputFiles('#file', file);
  ++p.session;
  await idle(p);
}

async function type(p, steps) {
  // As a person clicks into the screen before typing.
  await p.page.focus('textarea.xterm-helper-textarea');
  for (const c of [].concat(steps).join('')) {
    if (c === '\r') await p.page.keyboard.press('Enter');
    else if (c === '\x03') await p.page.keyboard.press('Control+c');
    else await p.page.keyboard.type(c);
    ++p.keys;
  }
  await idle(p);
}

// The screen as xterm.js holds it: each row's text, a wide character once, and every character
// that CP932 codes in two bytes checked to take two cells.
async function pageScreen(p) {
  const rows = await p.page.evaluate(() => {
    const buffer = window.minuetaTerminal.buffer.active;
    const out = [];
    for (let y = 0; y < 25; ++y) {
      const line = buffer.getLine(buffer.viewportY + y);
      const cells = [];
      for (let x = 0; x < 80; ++x) {
        const cell = line.getCell(x);
        cells.push([cell.getChars(), cell.getWidth()]);
      }
      out.push(cells);
    }
    return out;
  });
  return rows.map((cells, y) => {
    let text = '';
    for (let x = 0; x < cells.length; ++x) {
      const [chars, width] = cells[x];
      if (width === 0) continue;
      const c = chars.codePointAt(0);
      if (c !== undefined && WIDE_SET.has(c)) {
        assert.equal(width, 2, `row ${y + 1} column ${x + 1}: ${chars} is two columns wide`);
      }
      text += chars === '' ? ' ' : chars;
    }
    return text.trimEnd();
  });
}

// --- the native program in tmux, its screen left standing when it ends ---

class Native {
  constructor(args, cwd) {
    this.socket = `minueta-web-${process.pid}-${Native.count = (Native.count || 0) + 1}`;
    const command = [NATIVE, ...args].map((a) => `'${a.replace(/'/g, `'\\''`)}'`).join(' ');
    this.tmux('-f', '/dev/null', 'new-session', '-d', '-x', '80', '-y', '25', '-s', 'm', 'sleep 1000');
    this.tmux('set-window-option', '-g', 'alternate-screen', 'off');
    // After the program, a wait that writes nothing: its last screen stays as it left it.
    this.tmux('respawn-pane', '-k', '-c', cwd, '-t', 'm', `${command}; sleep 1000`);
  }
  tmux(...args) {
    return execFileSync('tmux', ['-L', this.socket, ...args], {
      encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8', TERM: 'xterm-256color' },
    });
  }
  type(steps) {
    for (const c of [].concat(steps).join('')) {
      if (c === '\r') this.tmux('send-keys', '-t', 'm', 'Enter');
      else if (c === '\x03') this.tmux('send-keys', '-t', 'm', 'C-c');
      else this.tmux('send-keys', '-t', 'm', '-l', c);
    }
  }
  // Each row's text, with the blank dropped that the program writes beside a character tmux
  // draws one column wide: the columns are then the page's.
  screen() {
    const lines = this.tmux('capture-pane', '-p', '-t', 'm').split('\n').slice(0, 25);
    while (lines.length < 25) lines.push('');
    return lines.map((line) => {
      const chars = Array.from(line);
      let text = '';
      for (let i = 0; i < chars.length; ++i) {
        text += chars[i];
        if (NARROW_SET.has(chars[i].codePointAt(0)) && chars[i + 1] === ' ') ++i;
      }
      return text.trimEnd();
    });
  }
  close() {
    try {
      this.tmux('kill-server');
    } catch (e) {
      // gone already
    }
  }
}

// The native screen once it shows what the page shows, or as it stands after a while.
async function sameScreens(p, native, what) {
  const shown = await pageScreen(p);
  let theirs = native.screen();
  for (let i = 0; i < 100 && JSON.stringify(theirs) !== JSON.stringify(shown); ++i) {
    await new Promise((r) => setTimeout(r, 50));
    theirs = native.screen();
  }
  assert.deepEqual(shown, theirs, `${what}: the page's screen is the native program's`);
}

// The file the download gives. firefox-esr over WebDriver BiDi reports no downloads to
// playwright: there the link the page clicks is caught, and its blob read back.
async function downloadTo(p, name) {
  assert.equal(await p.page.isVisible('#download'), true, 'a download is offered');
  const out = path.join(work, `${name}-${Date.now()}-${Math.random().toString(36).slice(2)}`);
  if (p.browserName === 'firefox') {
    await p.page.evaluate(() => {
      const made = URL.createObjectURL;
      URL.createObjectURL = (blob) => {
        window.caughtBlob = blob;
        return made(blob);
      };
      HTMLAnchorElement.prototype.click = function () {
        window.caughtName = this.download;
      };
    });
    await p.page.click('#download');
    const caught = await p.page.evaluate(async () => ({
      name: window.caughtName, bytes: Array.from(new Uint8Array(await window.caughtBlob.arrayBuffer())),
    }));
    assert.equal(caught.name, name);
    fs.writeFileSync(out, Buffer.from(caught.bytes));
    return out;
  }
  const [download] = await Promise.all([p.page.waitForEvent('download'), p.page.click('#download')]);
  assert.equal(download.suggestedFilename(), name);
  await download.saveAs(out);
  return out;
}

function checkImage(name, downloaded) {
  execFileSync(WEB_IMAGES, ['check', name, path.join(images, name), downloaded, ...CHANGED], { stdio: 'pipe' });
}

function sameOrigin(p, origin) {
  const outside = p.requests.filter((u) => !u.startsWith(origin) && !u.startsWith('data:') && !u.startsWith('blob:'));
  assert.deepEqual(outside, [], 'no request outside the page');
}

async function state(p) {
  return p.page.evaluate(() => ({
    state: document.documentElement.dataset.state,
    status: document.documentElement.dataset.status,
    line: document.getElementById('status').textContent,
    error: document.getElementById('status').classList.contains('error'),
    download: !document.getElementById('download').hidden,
    again: !document.getElementById('again').hidden,
  }));
}

// Every word the page shows or gives to assistive technology, outside the program's screen: its
// title, each visible text, each label.
async function pageWords(p) {
  return p.page.evaluate(() => {
    const screen = document.getElementById('screen');
    const words = [document.title];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const e = n.parentElement;
      const text = n.textContent.replace(/\s+/g, ' ').trim();
      if (text && !screen.contains(e) && !e.closest('script, style') && e.checkVisibility()) words.push(text);
    }
    for (const e of document.querySelectorAll('[aria-label]')) {
      if (e === screen || !screen.contains(e)) words.push(e.getAttribute('aria-label'));
    }
    return words;
  });
}

const JAPANESE = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/;
// What reads the same in either language: names, the keys as a keyboard labels them.
const NAMES = new Set(['minueta', '1.0.0', 'English', 'Enter', 'Ctrl-C', 'cntl.sv']);

// The page all in one language: in English no Japanese but the switch's own; in Japanese no
// English word but the names.
async function inLanguage(p, language) {
  const words = await pageWords(p);
  const version = await p.page.textContent('h1 small');
  const stray = words.filter((w) => (language === 'en'
    ? JAPANESE.test(w) && w !== '日本語'
    : !JAPANESE.test(w) && /[A-Za-z]{2}/.test(w) && !NAMES.has(w) && w !== version));
  assert.deepEqual(stray, [], `the page in ${language}: words of the other language`);
  assert.equal(await p.page.getAttribute('html', 'lang'), language);
  assert.equal(await p.page.getAttribute(`#language button[data-language="${language}"]`, 'aria-pressed'), 'true');
  return words;
}

async function switchTo(p, language) {
  await p.page.click(`#language button[data-language="${language}"]`);
}

// The native program's line for an image it refuses, in its locale for `language`.
function nativeRefusal(dir, name, language) {
  try {
    execFileSync(NATIVE, [name], {
      cwd: dir, stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...process.env, LANGUAGE: '', LC_ALL: language === 'ja' ? 'ja_JP.UTF-8' : 'C.UTF-8' },
    });
  } catch (e) {
    assert.equal(e.status, 2);
    return e.stderr.toString().trim();
  }
  assert.fail(`the native program took ${name}`);
}

// --- the cases ---

let site;
const browsers = {};
before(async () => {
  site = await serve(SITE);
  for (const name of BROWSERS) browsers[name] = await LAUNCH[name]();
});
after(async () => {
  for (const b of Object.values(browsers)) await b.close();
  site.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// The page and the native program on the same image, the file dropped in the page; `body` then
// types into both. The page is closed after, unless `keepPage`.
async function againstNative(browser, name, body, keepPage = false) {
  const dir = fs.mkdtempSync(path.join(work, 'native-'));
  fs.copyFileSync(path.join(images, name), path.join(dir, name));
  const native = new Native([name], dir);
  const p = await openPage(browser, site.url);
  try {
    await drop(p, path.join(images, name));
    await body(p, native);
  } finally {
    native.close();
    if (!keepPage) await p.context.close();
  }
  return p;
}

// A key typed into both, and their screens the same after it.
async function bothType(p, native, step) {
  await type(p, [step]);
  native.type(step);
  await sameScreens(p, native, `after ${JSON.stringify(step)}`);
}

// An image the program refuses, dropped in a browser in `locale`, the page switched to
// `switched` first if given: the page in `language`, and the program's line the native one's.
async function refusedIn(browser, locale, switched, language) {
  const dir = fs.mkdtempSync(path.join(work, 'refused-'));
  const bad = path.join(dir, 'broken.hdm');
  fs.writeFileSync(bad, Buffer.alloc(5000, 0x41));
  const native = nativeRefusal(dir, 'broken.hdm', language);
  const p = await openPage(browser, site.url, { locale });
  if (switched) await switchTo(p, switched);
  await inLanguage(p, language);
  await p.page.setInputFiles('#file', bad);
  await p.page.waitForFunction(() => document.documentElement.dataset.state === 'ended');
  const s = await state(p);
  assert.equal(s.status, '2');
  assert.equal(s.line, `${native}${language === 'ja' ? ' (終了コード 2)' : ' (exit status 2)'}`);
  assert.equal(s.download, false);
  await inLanguage(p, language);
  await p.context.close();
}

describe('chromium', { skip: !BROWSERS.includes('chromium') }, () => {
  for (const name of [...IMAGE_NAMES, 'cntl.sv']) {
    test(`${name}: dropped, viewed, changed, stored and downloaded`, async () => {
      const p = await openPage(browsers.chromium, site.url);
      await drop(p, path.join(images, name));
      await type(p, VIEW);
      for (const step of CHANGE) await type(p, [step]);
      const downloaded = await downloadTo(p, name);
      if (name === 'cntl.sv') {
        const before = fs.readFileSync(path.join(images, name));
        const after = fs.readFileSync(downloaded);
        assert.equal(after.length, before.length);
        assert.equal(after.readUInt16LE(14), 2001 - 1992);
        assert.equal(after.readUInt16LE(18), (2 - 1) * 4 + (3 - 1));
        assert.equal(after.readUInt32LE(51), 44);
        const unchanged = (b) => Buffer.concat([b.subarray(0, 14), b.subarray(16, 18), b.subarray(20, 51), b.subarray(55)]);
        assert.deepEqual(unchanged(after), unchanged(before), 'only the four values changed');
      } else {
        checkImage(name, downloaded);
      }
      await type(p, ['3']);
      assert.deepEqual(await state(p), {
        state: 'ended', status: '0', line: 'The program has ended (3).', error: false, download: true, again: true,
      });
      sameOrigin(p, site.url);
      assert.deepEqual(p.errors, []);
      await p.context.close();
    });
  }

  test('the screen is the native program\'s: menu, view, change, the end', async () => {
    await againstNative(browsers.chromium, 'game-2hd.hdm', async (p, native) => {
      await sameScreens(p, native, 'the menu');
      if (process.env.MINUETA_PICTURES) {
        await p.page.screenshot({ path: path.join(process.env.MINUETA_PICTURES, 'web-page.png'), fullPage: true });
        // README.ja.md's, the page in Japanese.
        await switchTo(p, 'ja');
        await p.page.screenshot({ path: path.join(process.env.MINUETA_PICTURES, 'web-page-ja.png'), fullPage: true });
        await switchTo(p, 'en');
      }
      for (const step of [...VIEW, ...CHANGE.slice(0, -2), 'y', 'k', '3']) await bothType(p, native, step);
    });
  });


  test('a store refused on a read-only save: the screens, Abort, nothing to download', async () => {
    await againstNative(browsers.chromium, 'read-only.hdm', async (p, native) => {
      for (const step of [...CHANGE.slice(0, -1), 'k', 'a']) await bothType(p, native, step);
      const s = await state(p);
      assert.equal(s.state, 'ended');
      assert.equal(s.status, '3');
      assert.equal(s.download, false);
    });
  });


  test('Ctrl-C ends the program, and it starts again on the same file', async () => {
    const p = await openPage(browsers.chromium, site.url);
    await drop(p, path.join(images, 'game.d88'));
    await type(p, ['\x03']);
    let s = await state(p);
    assert.equal(s.status, '130');
    assert.equal(s.line, 'The program has ended: Ctrl-C.');
    assert.equal(s.download, false);
    assert.equal(s.again, true);
    await p.page.click('#again');
    ++p.session;
    await idle(p);
    assert.match((await pageScreen(p))[24 - 2], /どれにしますか/);
    s = await state(p);
    assert.equal(s.state, 'running');
    await p.context.close();
  });

  test('a second file starts afresh', async () => {
    const p = await openPage(browsers.chromium, site.url);
    await drop(p, path.join(images, 'game.fdi'));
    for (const step of CHANGE) await type(p, [step]);
    assert.equal((await state(p)).download, true);
    // The change not downloaded: the page asks first, and a no keeps it.
    p.page.once('dialog', (d) => d.dismiss());
    await p.page.setInputFiles('#file', path.join(images, 'game-720.img'));
    await p.page.waitForTimeout(300);
    assert.equal((await state(p)).download, true, 'the first file is kept');
    p.page.once('dialog', (d) => d.accept());
    await drop(p, path.join(images, 'game-720.img'));
    assert.equal((await state(p)).download, false, 'the first file\'s download is gone with it');
    assert.match((await pageScreen(p))[22], /どれにしますか/);
    for (const step of CHANGE) await type(p, [step]);
    checkImage('game-720.img', await downloadTo(p, 'game-720.img'));
    await p.context.close();
  });

  test('the entry is stamped in the player\'s time zone', async () => {
    const name = 'game-2hd.hdm';
    for (const zone of ['Asia/Tokyo', 'America/New_York']) {
      const p = await openPage(browsers.chromium, site.url, { timezoneId: zone });
      await drop(p, path.join(images, name));
      const clock = () => new Intl.DateTimeFormat('en-CA', {
        timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit', hour: 'numeric', minute: '2-digit', hourCycle: 'h23',
      }).format(new Date()).replace(',', '');
      const before = clock();
      for (const step of CHANGE) await type(p, [step]);
      const after = clock();
      const listing = execFileSync('mdir', ['-i', await downloadTo(p, name), '::CNTL.SV'], { encoding: 'utf8' });
      const stamp = listing.match(/cntl +sv +\d+ (\S+ +\d+:\d+)/)[1].replace(/ +/, ' ');
      const strip = (t) => t.replace(/ 0(\d):/, ' $1:');
      assert.ok([before, after].map(strip).includes(stamp), `${zone}: stamped ${stamp}, the clock there ${before}`);
      await p.context.close();
    }
  });

  test('a change with the page\'s own keys alone, as on a tablet', async () => {
    const p = await openPage(browsers.chromium, site.url);
    await drop(p, path.join(images, 'game-1440.img'));
    const taps = ['2', 'N', ...'2001\r2\r3\r44\r', 'Y', 'N'];
    for (const key of taps) {
      await p.page.click(key === '\r' ? '#keys button[aria-label="Enter"]' : `#keys button[data-key="${key}"]`);
      ++p.keys;
      await idle(p);
    }
    checkImage('game-1440.img', await downloadTo(p, 'game-1440.img'));
    assert.equal(await p.page.getAttribute('textarea.xterm-helper-textarea', 'inputmode'), 'numeric');
    await p.context.close();
  });

  test('a full-width digit is refused, as on the PC-98: the native program\'s screen', async () => {
    await againstNative(browsers.chromium, 'game.d88', async (p, native) => {
      for (const step of ['2', 'k', '２００１', '\r']) {
        if (!/^[０-９]+$/.test(step)) {
          await bothType(p, native, step);
          continue;
        }
        await p.page.focus('textarea.xterm-helper-textarea');
        await p.page.keyboard.insertText(step);
        ++p.keys;
        await idle(p);
        native.type(step);
        await sameScreens(p, native, `after ${JSON.stringify(step)}`);
      }
    });
  });


  test('in screen reader mode the screen\'s text is there for assistive technology', async () => {
    const p = await openPage(browsers.chromium, site.url);
    await p.page.check('#reader');
    await drop(p, path.join(images, 'cntl.sv'));
    await p.page.waitForFunction(() => /どれにしますか/.test(document.querySelector('.xterm-accessibility-tree').textContent));
    const tree = await p.page.locator('.xterm-accessibility-tree').textContent();
    assert.match(tree, /１：内  容  確  認/);
    assert.match(tree, /どれにしますか（１－３）/);
    await type(p, VIEW);
    await p.context.close();
  });

  // In the page, a drop as the browser gives it: a real DataTransfer, or (for a folder, which no
  // script can make) the entry the browser would give.
  const dropInPage = (p, dropped) => p.page.evaluate((dropped) => {
    const files = dropped.files.map((f) => new File([new Uint8Array(f.size)], f.name));
    let dataTransfer;
    if (dropped.folder) {
      dataTransfer = { files, items: [{ webkitGetAsEntry: () => ({ isDirectory: true }) }] };
    } else {
      dataTransfer = new DataTransfer();
      for (const f of files) dataTransfer.items.add(f);
    }
    const e = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'dataTransfer', { value: dataTransfer });
    document.getElementById('drop').dispatchEvent(e);
  }, dropped);

  const BAD = [
    ['a folder', { folder: true, files: [{ name: 'disks', size: 4096 }] }, /^disks is a folder/],
    ['two files', { files: [{ name: 'a.hdm', size: 10 }, { name: 'cntl.sv', size: 10 }] }, /^Drop one file only/],
    ['an empty file', { files: [{ name: 'cntl.sv', size: 0 }] }, /^cntl\.sv is empty/],
    ['a file too large', { files: [{ name: 'huge.hdm', size: 64 * 1024 * 1024 + 1 }] }, /^huge\.hdm is too large/],
  ];
  for (const [what, dropped, line] of BAD) {
    test(`refused: ${what}`, async () => {
      const p = await openPage(browsers.chromium, site.url);
      await dropInPage(p, dropped);
      await p.page.waitForFunction(() => document.getElementById('status').textContent !== '');
      const s = await state(p);
      assert.match(s.line, line);
      assert.equal(s.error, true);
      assert.equal(s.download, false);
      assert.equal(s.state, 'ready', 'no program was started');
      await p.context.close();
    });
  }

  // The browser's language, or the switch, chooses the page's words and the program's lines.
  const LANGUAGES = [
    ['en-US', null, 'en'],
    ['ja-JP', null, 'ja'],
    ['ja', null, 'ja'],
    ['de-DE', null, 'en'],
    ['en-US', 'ja', 'ja'],
    ['ja-JP', 'en', 'en'],
  ];
  for (const [locale, switched, language] of LANGUAGES) {
    test(`refused in a browser in ${locale}${switched ? `, switched to ${switched}` : ''}: the program's own line and status`, async () => {
      await refusedIn(browsers.chromium, locale, switched, language);
    });
  }

  test('every line of the page in both languages, each its own', async () => {
    const p = await openPage(browsers.chromium, site.url);
    const lines = await p.page.evaluate(() => {
      // Each line as it is shown, its names filled in.
      const flat = (words) => Object.fromEntries(Object.entries(words).flatMap(([key, value]) => (
        typeof value === 'function' ? [[key, value('x.hdm', 'y.d88')]]
          : typeof value === 'object' ? Object.entries(value).map(([k, v]) => [`${key}.${k}`, v])
            : [[key, value]])));
      return { en: flat(window.minuetaWords.en), ja: flat(window.minuetaWords.ja) };
    });
    assert.deepEqual(Object.keys(lines.ja).sort(), Object.keys(lines.en).sort(), 'the same lines');
    for (const [key, english] of Object.entries(lines.en)) {
      assert.doesNotMatch(english, JAPANESE, `en ${key}`);
      assert.match(lines.ja[key], JAPANESE, `ja ${key}`);
    }
    const used = await p.page.evaluate(() => Array.from(
      document.querySelectorAll('[data-words], [data-words-label]'), (e) => e.dataset.words || e.dataset.wordsLabel));
    assert.deepEqual(used.filter((key) => !(key in lines.en)), [], 'every word the page names is there');
    await p.context.close();
  });

  test('the switch changes every word at once, both ways, and is remembered', async () => {
    const p = await openPage(browsers.chromium, site.url);
    await drop(p, path.join(images, 'cntl.sv'));
    for (const step of [...CHANGE, '3']) await type(p, [step]);
    // Every line of the page in sight: the end, the download, the eject notice, start again.
    assert.deepEqual(await state(p), {
      state: 'ended', status: '0', line: 'The program has ended (3).', error: false, download: true, again: true,
    });
    assert.equal(await p.page.isVisible('#eject'), true);
    const english = await inLanguage(p, 'en');
    const screen = await pageScreen(p);

    await switchTo(p, 'ja');
    const japanese = await inLanguage(p, 'ja');
    assert.equal(japanese.length, english.length, 'as many words in each language');
    assert.equal((await state(p)).line, 'プログラムは終了しました (3)。');
    assert.equal(await p.page.textContent('#download'), 'cntl.sv をダウンロード');
    assert.deepEqual(await pageScreen(p), screen, 'the screen is the same');
    // The question before a change is dropped, in the words in force.
    const asked = p.page.waitForEvent('dialog');
    await p.page.setInputFiles('#file', path.join(images, 'game.d88'));
    const question = await asked;
    await question.dismiss();
    assert.equal(question.message(), 'cntl.sv の変更をまだダウンロードしていません。変更を捨てて game.d88 を開きますか？');

    await switchTo(p, 'en');
    assert.deepEqual(await inLanguage(p, 'en'), english, 'back in English, word for word');
    await switchTo(p, 'ja');

    // Remembered at the next visit, and so is the switch back.
    await p.page.reload();
    await p.page.waitForFunction(() => document.documentElement.dataset.state === 'ready');
    await inLanguage(p, 'ja');
    await switchTo(p, 'en');
    await p.page.reload();
    await p.page.waitForFunction(() => document.documentElement.dataset.state === 'ready');
    await inLanguage(p, 'en');
    assert.deepEqual(p.errors, []);
    await p.context.close();
  });

  test('a switch in a session: the program\'s lines follow at its next start', async () => {
    const p = await openPage(browsers.chromium, site.url);
    await drop(p, path.join(images, 'read-only.hdm'));
    const menu = await pageScreen(p);
    await switchTo(p, 'ja');
    assert.equal((await state(p)).line, 'ドライブ B に read-only.hdm が入っています。');
    // The session under way speaks the language it started in.
    for (const step of [...CHANGE.slice(0, -1), 'k']) await type(p, [step]);
    assert.match((await pageScreen(p)).join('\n'), /Error writing drive B/);
    await type(p, ['a']);
    await p.page.click('#again');
    ++p.session;
    await idle(p);
    assert.deepEqual(await pageScreen(p), menu, 'the menu is the same in Japanese');
    for (const step of [...CHANGE.slice(0, -1), 'k']) await type(p, [step]);
    assert.match((await pageScreen(p)).join('\n'), /ドライブ B の書き込みエラー/);
    await p.context.close();
  });

  test('once loaded, the page works offline', async () => {
    const p = await openPage(browsers.chromium, site.url);
    await p.context.setOffline(true);
    const before = p.requests.length;
    await drop(p, path.join(images, 'game-r1.nfd'));
    for (const step of CHANGE) await type(p, [step]);
    checkImage('game-r1.nfd', await downloadTo(p, 'game-r1.nfd'));
    assert.deepEqual(p.requests.slice(before).filter((u) => !u.startsWith('blob:')), [], 'nothing asked of the network');
    await p.context.close();
  });

  test('the single file works from file:// and asks for nothing', async () => {
    const p = await openPage(browsers.chromium, pathToFileURL(SINGLE).href);
    await drop(p, path.join(images, 'cntl.sv'));
    for (const step of CHANGE) await type(p, [step]);
    const downloaded = fs.readFileSync(await downloadTo(p, 'cntl.sv'));
    assert.equal(downloaded.readUInt16LE(14), 2001 - 1992);
    assert.deepEqual(p.requests, [pathToFileURL(SINGLE).href]);
    assert.deepEqual(p.errors, []);
    await p.context.close();
  });
});

describe('firefox', { skip: !BROWSERS.includes('firefox') }, () => {
  test('the main path: a 2HD image dropped, viewed, changed, stored and downloaded', async () => {
    const name = 'game-2hd.hdm';
    const p = await againstNative(browsers.firefox, name, async (p, native) => {
      await sameScreens(p, native, 'the menu');
      for (const step of VIEW) await bothType(p, native, step);
    }, true);
    for (const step of CHANGE) await type(p, [step]);
    checkImage(name, await downloadTo(p, name));
    sameOrigin(p, site.url);
    await p.context.close();
  });

  test('a browser in Japanese: the page and the program\'s own line in Japanese', async () => {
    await refusedIn(browsers.firefox, 'ja-JP', null, 'ja');
  });

  test('the switch is remembered after a reload', async () => {
    const p = await openPage(browsers.firefox, site.url);
    await switchTo(p, 'ja');
    await p.page.reload();
    await p.page.waitForFunction(() => document.documentElement.dataset.state === 'ready');
    await inLanguage(p, 'ja');
    await p.context.close();
  });

});
