// The page around the program: a file dropped or chosen becomes drive B of a fresh instance of
// the program, its screen is an 80 by 25 xterm.js terminal, and the file comes back through a
// download once the program has stored into it. Nothing is sent anywhere; only the language
// chosen for the page is kept.
'use strict';
(() => {
  // No floppy image and no save is near this size; a larger file is not read at all.
  const MAX_SIZE = 64 * 1024 * 1024;

  // The page's own words in each language; the program's screen is the same in both.
  const WORDS = {
    en: {
      title: 'minueta: view and change the save',
      language: 'Language',
      aboutBefore: 'Views and changes the game year, month, week and money in the save file',
      aboutAfter: 'of the PC-98 game, on the screen the original utility drew. Your file stays in ' +
        'this page: nothing is sent anywhere, nothing is kept after you close it.',
      drop: 'Drop here, or choose, the floppy image that holds CNTL.SV, or cntl.sv itself',
      choose: 'Choose a file',
      reader: 'Screen reader mode: the screen\'s text for assistive technology',
      screen: 'The program\'s screen',
      keys: 'Keys the program reads',
      backspace: 'Backspace',
      enter: 'Enter',
      ctrlC: 'Control C',
      eject: 'The change is in this page only until you download it. Eject the disk in the ' +
        'emulator before the downloaded file goes back in its place, or the emulator writes its ' +
        'own copy of the disk over it.',
      download: (name) => 'Download ' + name,
      again: 'Start again',
      holds: (name) => 'Drive B holds ' + name + '.',
      onlyOne: 'Drop one file only: the floppy image that holds CNTL.SV, or cntl.sv itself.',
      folder: (name) => name + ' is a folder: drop the floppy image that holds CNTL.SV, or ' +
        'cntl.sv itself.',
      empty: (name) => name + ' is empty: it is neither a floppy image nor a save.',
      tooLarge: (name) => name + ' is too large to be a floppy image or a save.',
      unreadable: (name) => 'cannot read ' + name + ': drop the floppy image that holds ' +
        'CNTL.SV, or cntl.sv itself.',
      discard: (held, next) => held + ' has a change you have not downloaded. Drop it and open ' +
        next + '?',
      endings: {
        0: 'The program has ended (3).',
        1: 'The program has ended: its keyboard input ended.',
        3: 'The program has ended: Abort at the disk error.',
        130: 'The program has ended: Ctrl-C.',
      },
      ended: 'The program has ended.',
      status: (status) => ' (exit status ' + status + ')',
      cannotStart: (why) => 'The program cannot start here: ' + why,
      noProgram: 'cannot load minueta.wasm',
    },
    ja: {
      title: 'minueta: セーブを見る・変える',
      language: '言語',
      aboutBefore: 'PC-98 のゲームのセーブファイル',
      aboutAfter: 'にある、ゲームの年・月・週と所持金を、元のユーティリティと同じ画面で見たり' +
        '変えたりします。ファイルはこのページの中だけにあり、どこにも送られません。ページを閉じれば' +
        '何も残りません。',
      drop: 'CNTL.SV の入ったフロッピーディスクのイメージか、cntl.sv そのものを、ここにドロップ' +
        'するか選んでください',
      choose: 'ファイルを選ぶ',
      reader: 'スクリーンリーダーモード: 画面の文字を読み上げソフトなどの支援技術に渡します',
      screen: 'プログラムの画面',
      keys: 'プログラムが読むキー',
      backspace: 'バックスペース',
      enter: 'Enter キー',
      ctrlC: 'コントロール C',
      eject: '変更はダウンロードするまで、このページの中にしかありません。ダウンロードしたファイル' +
        'を元の場所に戻す前に、エミュレータでディスクを取り出してください。取り出さないと、' +
        'エミュレータが持っているディスクの内容でファイルを上書きしてしまいます。',
      download: (name) => name + ' をダウンロード',
      again: 'もう一度始める',
      holds: (name) => 'ドライブ B に ' + name + ' が入っています。',
      onlyOne: 'ドロップするファイルは 1 つだけにしてください: CNTL.SV の入ったフロッピー' +
        'イメージか、cntl.sv そのものです。',
      folder: (name) => name + ' はフォルダです。CNTL.SV の入ったフロッピーイメージか、' +
        'cntl.sv そのものをドロップしてください。',
      empty: (name) => name + ' は空です。フロッピーイメージでもセーブでもありません。',
      tooLarge: (name) => name + ' はフロッピーイメージやセーブにしては大きすぎます。',
      unreadable: (name) => name + ' を読めません。CNTL.SV の入ったフロッピーイメージか、' +
        'cntl.sv そのものをドロップしてください。',
      discard: (held, next) => held + ' の変更をまだダウンロードしていません。変更を捨てて ' +
        next + ' を開きますか？',
      endings: {
        0: 'プログラムは終了しました (3)。',
        1: 'プログラムは終了しました: キーボードの入力が終わりました。',
        3: 'プログラムは終了しました: ディスクエラーで中止 (A) しました。',
        130: 'プログラムは Ctrl-C で終了しました。',
      },
      ended: 'プログラムは終了しました。',
      status: (status) => ' (終了コード ' + status + ')',
      cannotStart: (why) => 'このブラウザではプログラムを起動できません: ' + why,
      noProgram: 'minueta.wasm を読み込めません',
    },
  };
  // For the page's tests, which check that each has every line.
  window.minuetaWords = WORDS;
  // The choice is kept where the browser allows it; a page from the disk may not be allowed.
  const STORED = 'minueta.language';
  const remembered = () => {
    try {
      const value = window.localStorage.getItem(STORED);
      return WORDS[value] ? value : null;
    } catch (e) {
      return null;
    }
  };
  const first = (navigator.languages && navigator.languages[0]) || navigator.language || '';
  let language = remembered() || (/^ja(-|$)/i.test(first) ? 'ja' : 'en');
  let words = WORDS[language];
  // What the status line says, made again in the other language at a switch.
  let shown = null;
  const redraws = [];

  // Every word of the page in the language chosen, at once.
  function showWords() {
    words = WORDS[language];
    document.documentElement.lang = language;
    document.documentElement.dataset.language = language;
    document.title = words.title;
    for (const e of document.querySelectorAll('[data-words]')) e.textContent = words[e.dataset.words];
    for (const e of document.querySelectorAll('[data-words-label]')) {
      e.setAttribute('aria-label', words[e.dataset.wordsLabel]);
    }
    for (const b of document.querySelectorAll('#language button')) {
      b.setAttribute('aria-pressed', String(b.dataset.language === language));
    }
    for (const redraw of redraws) redraw();
  }
  for (const b of document.querySelectorAll('#language button')) {
    b.addEventListener('click', () => {
      language = b.dataset.language;
      try {
        window.localStorage.setItem(STORED, language);
      } catch (e) {
        // kept for this visit only
      }
      showWords();
    });
  }
  // Before the terminal and the program load, so that the page never shows the other language.
  showWords();

  document.addEventListener('DOMContentLoaded', () => {
    const $ = (id) => document.getElementById(id);
    const statusLine = $('status');
    const download = $('download');
    const again = $('again');
    const eject = $('eject');

    // The PC-98's eight colours, each at full strength, on its black.
    const colours = {
      black: '#000000', red: '#ff0000', green: '#00ff00', yellow: '#ffff00',
      blue: '#0000ff', magenta: '#ff00ff', cyan: '#00ffff', white: '#ffffff',
    };
    const theme = { background: '#000000', foreground: '#ffffff', cursor: '#ffffff' };
    for (const [name, value] of Object.entries(colours)) {
      theme[name] = value;
      theme['bright' + name[0].toUpperCase() + name.slice(1)] = value;
    }
    const term = new Terminal({
      cols: 80, rows: 25, scrollback: 0, allowProposedApi: true,
      theme, cursorBlink: false, customGlyphs: false, drawBoldTextInBrightColors: false,
      fontFamily: '"Noto Sans Mono CJK JP", "MS Gothic", "Osaka-Mono", monospace', fontSize: 16,
    });
    term.open($('screen'));
    // For the page's tests, which read the screen cell by cell, and for a curious player.
    window.minuetaTerminal = term;
    // xterm.js's screen reader mode gives the screen's text to assistive technology, but takes
    // no text from the input events a touch keyboard sends: a choice, off at first.
    const reader = $('reader');
    reader.addEventListener('change', () => {
      term.options.screenReaderMode = reader.checked;
    });
    // Keys as the system keyboard of a touch device gives them: plain digits where it can; a
    // full-width digit is refused by the program, as on the PC-98.
    const textarea = term.textarea;
    if (textarea) {
      textarea.setAttribute('inputmode', 'numeric');
      textarea.setAttribute('autocapitalize', 'off');
      textarea.setAttribute('autocomplete', 'off');
      textarea.setAttribute('spellcheck', 'false');
    }

    // The site fetches and compiles the program once, so that every later session starts at
    // once and works offline; the single page carries it inside.
    const single = document.documentElement.dataset.single === 'yes';
    const compiled = single ? Promise.resolve(null)
      : fetch('minueta.wasm').then((r) => {
        if (!r.ok) throw Object.assign(new Error('cannot load minueta.wasm'), { noProgram: true });
        return r.arrayBuffer();
      }).then((bytes) => WebAssembly.compile(bytes));
    const instance = (options) => compiled.then((module) => createMinueta(Object.assign(module ? {
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(module, imports).then((made) => receive(made, module));
        return {};
      },
    } : {}, options)));

    // Two columns for every character that CP932 codes in two bytes, as the PC-98 draws it; the
    // table comes from the program itself.
    const widths = instance({ noInitialRun: true, print: () => {}, printErr: () => {} }).then((m) => {
      const wide = new Uint8Array(0x10000);
      for (let c = 0x80; c < 0x10000; ++c) wide[c] = m._page_double_byte(c);
      const width = (c) => (c < 0x20 || (c >= 0x7f && c < 0xa0) ? 0 : c < 0x10000 && wide[c] ? 2 : 1);
      term.unicode.register({
        version: 'cp932',
        wcwidth: width,
        charProperties: (c) => width(c) << 1,
      });
      term.unicode.activeVersion = 'cp932';
    });

    let session = null;
    let sessions = 0;
    let keysSent = 0;

    // The line is made of the words in force, and again at every switch.
    function say(make, isError) {
      shown = make;
      statusLine.textContent = make(words);
      statusLine.classList.toggle('error', !!isError);
    }
    redraws.push(() => {
      if (shown) statusLine.textContent = shown(words);
    });
    // The download names the file in the words in force.
    redraws.push(() => {
      download.textContent = words.download(session ? session.name : '');
    });

    function same(a, b) {
      if (a.length !== b.length) return false;
      for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
      return true;
    }

    // After each store the file differs from what the page last held: it is offered back.
    function noteChanges(s) {
      if (s.gone) return;
      let now;
      try {
        now = s.module.FS.readFile(s.path);
      } catch (e) {
        return;
      }
      if (same(now, s.current)) return;
      s.current = now;
      s.changed = true;
      download.textContent = words.download(s.name);
      download.hidden = false;
      eject.hidden = false;
    }

    // Idle: the program waits for a key that has not come, and the terminal has drawn all it
    // was given. The tests wait for it before they read the screen.
    function showIdle(s) {
      const idle = s.waiting && s.drawing === 0;
      document.documentElement.dataset.idle = idle ? 'yes' : 'no';
    }

    function send(s, bytes) {
      if (!s || s.ended || s.gone) return;
      s.waiting = false;
      showIdle(s);
      document.documentElement.dataset.keys = String(++keysSent);
      for (const b of bytes) s.keys.push(b);
      if (s.wake) {
        const wake = s.wake;
        s.wake = null;
        wake(s.keys.length);
      }
    }

    function ended(s, status) {
      if (s.ended || s.gone) return;
      s.ended = true;
      noteChanges(s);
      const errors = s.errors.join('\n').trim();
      // The program's own lines are in the language it started in.
      if (status in words.endings && !errors) {
        say((w) => w.endings[status], false);
      } else {
        say((w) => (errors || w.ended) + w.status(status), true);
      }
      again.hidden = false;
      s.waiting = true;
      showIdle(s);
      document.documentElement.dataset.state = 'ended';
      document.documentElement.dataset.status = String(status);
    }

    const isExit = (e) => e && e.name === 'ExitStatus';
    // emscripten's exit ends the instance by throwing; past a suspended key wait nothing catches
    // it but these.
    window.addEventListener('error', (e) => {
      if (isExit(e.error)) e.preventDefault();
    });
    window.addEventListener('unhandledrejection', (e) => {
      if (isExit(e.reason)) e.preventDefault();
    });

    async function start(name, bytes, changed) {
      if (session) session.gone = true;  // its instance waits for a key forever, then goes
      await widths;
      const s = {
        name, keys: [], wake: null, errors: [], ended: false, gone: false, changed: !!changed,
        current: bytes, path: '', waiting: false, drawing: 0, suspended: false,
      };
      session = s;
      // A change stored before a start again is still offered.
      download.hidden = !s.changed;
      download.textContent = words.download(name);
      eject.hidden = !s.changed;
      again.hidden = true;
      document.documentElement.dataset.state = 'running';
      document.documentElement.dataset.session = String(++sessions);
      showIdle(s);
      delete document.documentElement.dataset.status;
      term.reset();
      say((w) => w.holds(name), false);
      const decoder = new TextDecoder();
      const module = await instance({
        noInitialRun: true,
        print: () => {},
        printErr: (line) => s.errors.push(line),
        // Called at every exit (onExit is not, while the page keeps the runtime), and when main
        // returns to the page because the key wait suspended it, which is no end.
        quit: (status, toThrow) => {
          if (!s.suspended) ended(s, status);
          throw toThrow;
        },
        minueta: {
          // The program's own lines follow the page's words; its screen is the same in both.
          language,
          write: (fd, data) => {
            if (s.gone) return;
            if (fd !== 1) {
              s.errors.push(decoder.decode(data));
              return;
            }
            ++s.drawing;
            showIdle(s);
            term.write(data, () => {
              --s.drawing;
              showIdle(s);
            });
          },
          waitKeys: (timeout) => {
            s.suspended = true;
            return waitKeys(timeout).then((n) => {
              s.suspended = false;
              return n;
            });
          },
          takeKeys: (size) => new Uint8Array(s.keys.splice(0, size)),
        },
      });
      // Keys already there, or a wait for the next; a session that has gone waits forever.
      function waitKeys(timeout) {
        return new Promise((resolve) => {
          noteChanges(s);
          if (s.gone) return;
          if (s.keys.length > 0) {
            resolve(s.keys.length);
            return;
          }
          s.wake = resolve;
          s.waiting = timeout < 0;
          showIdle(s);
          if (timeout >= 0) {
            setTimeout(() => {
              if (s.wake === resolve) {
                s.wake = null;
                resolve(0);
              }
            }, timeout);
          }
        });
      }
      if (s.gone) return;
      s.module = module;
      // The file under its own name in a folder of its own, which is the current one.
      const safe = name.replace(/[/\0]/g, '_').replace(/^\.\.?$/, '_');
      module.FS.mkdir('/b');
      module.FS.writeFile('/b/' + safe, bytes);
      module.FS.chdir('/b');
      s.path = '/b/' + safe;
      // The save itself: drive B is the folder that holds it. Anything else is an image.
      const args = safe.toLowerCase() === 'cntl.sv' ? [] : [safe];
      term.focus();
      try {
        module.callMain(args);
      } catch (e) {
        if (!isExit(e)) throw e;
      }
    }

    // One file, and one that can be a floppy image or a save, or a line that says why not.
    async function take(files, items) {
      if (files.length === 0) return;
      if (files.length > 1) {
        say((w) => w.onlyOne, true);
        return;
      }
      const entry = items && items[0] && items[0].webkitGetAsEntry ? items[0].webkitGetAsEntry() : null;
      const file = files[0];
      if (entry && entry.isDirectory) {
        say((w) => w.folder(file.name), true);
        return;
      }
      if (file.size === 0) {
        say((w) => w.empty(file.name), true);
        return;
      }
      if (file.size > MAX_SIZE) {
        say((w) => w.tooLarge(file.name), true);
        return;
      }
      let bytes;
      try {
        bytes = new Uint8Array(await file.arrayBuffer());
      } catch (e) {
        // A folder, in a browser that gives it as a file.
        say((w) => w.unreadable(file.name), true);
        return;
      }
      // A change not yet downloaded would go with the session it belongs to.
      if (session && session.changed && !session.downloaded &&
          !window.confirm(words.discard(session.name, file.name))) {
        return;
      }
      await start(file.name, bytes);
    }

    const drop = $('drop');
    const input = $('file');
    input.addEventListener('change', () => {
      take(Array.from(input.files), null);
      input.value = '';
    });
    drop.addEventListener('dragover', (e) => {
      e.preventDefault();
      drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    // A file dropped anywhere on the page is taken; the browser must not open it instead.
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      take(Array.from(e.dataTransfer.files), e.dataTransfer.items);
    });

    const encoder = new TextEncoder();
    term.onData((data) => send(session, encoder.encode(data)));
    // A tap leaves the focus where it was: on a tablet, focus on the terminal would bring up the
    // system keyboard these keys stand in for.
    for (const button of document.querySelectorAll('#keys button')) {
      button.addEventListener('mousedown', (e) => e.preventDefault());
      // Through the terminal, as a key typed: it then draws the answer at once, not a frame later.
      button.addEventListener('click', () => term.input(button.dataset.key, true));
    }

    download.addEventListener('click', () => {
      if (!session || !session.changed) return;
      session.downloaded = true;
      const url = URL.createObjectURL(new Blob([session.current], { type: 'application/octet-stream' }));
      const a = document.createElement('a');
      a.href = url;
      a.download = session.name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
      term.focus();
    });
    // The same file again, as the program left it.
    again.addEventListener('click', () => {
      if (session) start(session.name, session.current, session.changed);
    });

    widths.then(() => {
      document.documentElement.dataset.state = 'ready';
    }, (e) => say((w) => w.cannotStart(e.noProgram ? w.noProgram : e.message), true));
  });
})();
