// Build step: the page in its two forms. A site folder (index.html, page.js, page.css, the
// program's .js and .wasm, xterm.js and its licence) for any static host, and one HTML file
// with all of it inside, which opens from the disk.
//
//   node assemble.mjs WEB_DIR XTERM_DIR PROGRAM_DIR SITE_DIR SINGLE_HTML VERSION
import fs from 'node:fs';
import path from 'node:path';

const [webDir, xtermDir, programDir, siteDir, singleHtml, version] = process.argv.slice(2);
const read = (file) => fs.readFileSync(file, 'utf8');

// Its own files only; xterm.js sets styles on its elements, and the program is WebAssembly.
const SITE_CSP = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; " +
  "style-src 'self' 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; font-src 'self'";
const SINGLE_CSP = "default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; " +
  "style-src 'unsafe-inline'; img-src data:";

const html = read(path.join(webDir, 'index.html')).replace('@VERSION@', version);
const files = {
  'xterm.js': path.join(xtermDir, 'lib', 'xterm.js'),
  'xterm.css': path.join(xtermDir, 'css', 'xterm.css'),
  'page.js': path.join(webDir, 'page.js'),
  'page.css': path.join(webDir, 'page.css'),
};

fs.rmSync(siteDir, { recursive: true, force: true });
fs.mkdirSync(siteDir, { recursive: true });
for (const [name, from] of Object.entries(files)) fs.copyFileSync(from, path.join(siteDir, name));
fs.copyFileSync(path.join(programDir, 'minueta.js'), path.join(siteDir, 'minueta.js'));
fs.copyFileSync(path.join(programDir, 'minueta.wasm'), path.join(siteDir, 'minueta.wasm'));
fs.copyFileSync(path.join(xtermDir, 'LICENSE'), path.join(siteDir, 'xterm-LICENSE.txt'));
fs.writeFileSync(path.join(siteDir, 'index.html'), html.replace('@CSP@', SITE_CSP));

// Inside the one file nothing may end a script or a style early.
const script = (text) => '<script>\n' + text.replace(/<\/(script)/gi, '<\\/$1') + '\n</script>';
const style = (text) => '<style>\n' + text.replace(/<\/(style)/gi, '<\\/$1') + '\n</style>';
const sources = Object.assign({}, files, { 'minueta.js': path.join(programDir, 'minueta_single.js') });
let single = html.replace('@CSP@', SINGLE_CSP).replace('<html lang="en">', '<html lang="en" data-single="yes">');
single = single.replace(/<link rel="stylesheet" href="([^"]+)">/g, (_, name) => style(read(sources[name])));
single = single.replace(/<script src="([^"]+)"><\/script>/g, (_, name) => script(read(sources[name])));
// xterm.js's licence asks to be kept with it.
single = single.replace('</body>', '<!-- xterm.js: ' + read(path.join(xtermDir, 'LICENSE')).replace(/--/g, '- -') + '-->\n</body>');
fs.writeFileSync(singleHtml, single);
