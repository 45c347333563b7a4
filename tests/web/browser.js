// Debian's Chromium and Firefox, headless, and WebKitGTK (the engine of
// Safari) through its WebDriver under Xvfb, on the built page: served on
// 127.0.0.1 by a server of our own, or opened from disk. Shared by the browser
// tests, the screenshots, the web benchmark and scripts/check-release.
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const webdriver = require('selenium-webdriver');

// TOVRAST_CHROMIUM and TOVRAST_FIREFOX: other builds of them, as an older
// release unpacked beside the installed one.
const Browsers = {
  chromium: { browser: 'chrome', executablePath: process.env.TOVRAST_CHROMIUM || '/usr/bin/chromium' },
  firefox: { browser: 'firefox', executablePath: process.env.TOVRAST_FIREFOX || '/usr/bin/firefox-esr' },
  webkit: { driver: '/usr/bin/WebKitWebDriver', binary: '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser' },
};

const Types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.png': 'image/png',
};

// Serves `root` (which may change) as the site's root; "offline" drops every
// connection, as a machine off the network would.
class Server {
  constructor(root) {
    this.root = root;
    this.offline = false;
    this.server = http.createServer((request, response) => {
      if (this.offline) {
        request.socket.destroy();
        return;
      }
      const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/\/$/, '/index.html');
      const file = path.join(this.root, path.normalize(name));
      fs.readFile(file, (error, data) => {
        if (error) {
          response.writeHead(404).end();
          return;
        }
        response.writeHead(200, { 'Content-Type': Types[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-cache' });
        response.end(data);
      });
    });
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `fn`, run in the page with evaluate, gives something true, as
// puppeteer's waitForFunction does; a page still loading (its elements not
// there yet) is not there yet, not a failure, until the time is up.
// Puppeteer's own builds its test in the page with new Function, which the
// page's policy blocks under an older Firefox's WebDriver BiDi; evaluate is
// the driver's, outside the policy.
async function poll(page, fn, options = {}, args = []) {
  const end = Date.now() + (options.timeout || 30000);
  for (;;) {
    let last = null;
    try {
      if (await page.evaluate(fn, ...args)) return;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) {
      const now = await page.evaluate(() => `${location.href} ${document.visibilityState}: ${document.getElementById('status')?.textContent}`).catch((e) => e.message);
      throw new Error(`timed out waiting for ${fn} (the page: ${now})${last ? `; last: ${last.message}` : ''}`);
    }
    await sleep(50);
  }
}

// A port nobody listens on now.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// One tab of WebKitGTK's MiniBrowser, driven over W3C WebDriver, with the
// calls of puppeteer's Page that the tests use. WebDriver has no log of the
// page's requests or console, and runs nothing before a page's own script:
// the page's errors and policy violations are collected from its load on.
class WebKitPage {
  constructor(browser) {
    this.browser = browser;
    this.driver = browser.driver;
    this.requests = [];
    this.errors = [];
    this.closed = false;
    const press = async (key) => {
      const name = { Enter: 'ENTER', Tab: 'TAB', Space: 'SPACE', ArrowDown: 'ARROW_DOWN', ArrowUp: 'ARROW_UP', Escape: 'ESCAPE' }[key];
      await this.driver.actions().sendKeys(name ? webdriver.Key[name] : key).perform();
    };
    this.keyboard = {
      press,
      // Shift+Tab and the like.
      async chord(modifier, key) {
        await browser.driver.actions().keyDown(webdriver.Key[modifier.toUpperCase()]).sendKeys(webdriver.Key[key.toUpperCase()])
          .keyUp(webdriver.Key[modifier.toUpperCase()]).perform();
      },
    };
  }

  // Runs `fn` in the page, awaited, as puppeteer's evaluate does.
  async evaluate(fn, ...args) {
    const outcome = await this.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ value: value === undefined ? null : value }), (error) => done({ error: String(error) + (error && error.stack ? ' at ' + error.stack : '') }));`, ...args);
    if (outcome.error) throw new Error(`in the page: ${outcome.error}`);
    return outcome.value;
  }

  waitForFunction(fn, options, ...args) {
    return poll(this, fn, options, args);
  }

  async $eval(selector, fn) {
    return this.evaluate(new Function('selector', `return (${fn})(document.querySelector(selector));`), selector);
  }

  // After each load: what the page throws and what its policy blocks, from then on.
  async watch() {
    await this.driver.executeScript(`if (!window.violations) {
      window.violations = []; window.thrown = [];
      document.addEventListener('securitypolicyviolation', (event) => window.violations.push(event.violatedDirective + ' ' + event.blockedURI));
      window.addEventListener('error', (event) => window.thrown.push('uncaught: ' + event.message));
      window.addEventListener('unhandledrejection', (event) => window.thrown.push('uncaught: ' + event.reason));
    }`);
  }

  async collect() {
    try {
      this.errors.push(...(await this.driver.executeScript('return window.thrown || []')));
    } catch {
      // A page gone since: nothing more to read.
    }
  }

  async goto(url) {
    await this.collect();
    await this.driver.get(url);
    await this.watch();
  }

  async reload() {
    await this.collect();
    await this.driver.navigate().refresh();
    await this.watch();
  }

  isClosed() {
    return this.closed;
  }

  async close() {
    await this.collect();
    await this.driver.get('about:blank');
    this.closed = true;
  }

  // The window made as large as a viewport of this size needs.
  async setViewport({ width, height }) {
    let inner;
    for (let tries = 0; tries < 5; tries++) {
      let outer;
      [inner, outer] = await this.driver.executeScript('return [[innerWidth, innerHeight], [outerWidth, outerHeight]]');
      if (inner[0] === width && inner[1] === height) return;
      await this.driver.manage().window().setRect({ width: width + outer[0] - inner[0], height: height + outer[1] - inner[1] });
      await sleep(100);
    }
    throw new Error(`the window's viewport is ${inner.join('x')}, not ${width}x${height}`);
  }

  async screenshot({ path: file }) {
    fs.writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), 'base64'));
  }

  async focus(selector) {
    await this.driver.executeScript('document.querySelector(arguments[0]).focus()', selector);
  }

  async uploadFiles(paths, id = 'files') {
    await this.driver.findElement(webdriver.By.id(id)).sendKeys(paths.join('\n'));
  }

  // The element the page's own script finds, clicked as a user would.
  async clickWhere(fn, ...args) {
    const found = await this.driver.executeScript(`return (${fn}).apply(null, arguments) || null;`, ...args);
    if (!found) return false;
    await found.click();
    return true;
  }
}

// One browser with a fresh profile in a scratch folder of its own, removed by
// close(), and by launch() itself when the browser does not start.
class Browser {
  // `dark`: the dark colour scheme, for Firefox and WebKit, whose drivers
  // cannot emulate it. `language`: the one language the browser asks pages
  // for, English unless given, whatever the machine's locale.
  constructor(name, { dark = false, language = 'en-US' } = {}) {
    this.name = name;
    this.dark = dark;
    this.language = language;
    this.scratch = fs.mkdtempSync(path.join(os.tmpdir(), `tovrast-web-${name}-`));
    this.downloads = path.join(this.scratch, 'downloads');
    fs.mkdirSync(this.downloads);
  }

  async launch() {
    try {
      if (this.name === 'webkit') await this.launchWebKit();
      else await this.launchPuppeteer();
    } catch (error) {
      await this.close().catch(() => {});
      throw error;
    }
    return this;
  }

  environment() {
    const env = { ...process.env };
    for (const name of ['XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_DATA_HOME', 'TMPDIR', 'HOME']) {
      env[name] = path.join(this.scratch, name.toLowerCase());
      fs.mkdirSync(env[name], { recursive: true });
    }
    return env;
  }

  async launchPuppeteer() {
    const options = {
      ...Browsers[this.name],
      headless: true,
      env: this.environment(),
      userDataDir: path.join(this.scratch, 'profile'),
      defaultViewport: { width: 1280, height: 800 },
      downloadBehavior: { policy: 'allow', downloadPath: this.downloads },
      protocolTimeout: 60000,
    };
    if (this.name === 'chromium') {
      options.args = [`--lang=${this.language}`, `--accept-lang=${this.language}`,
        '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-default-apps', '--no-default-browser-check',
        // A container's small /dev/shm would otherwise crash the tab.
        '--disable-dev-shm-usage'];
      // The sandbox needs user namespaces, which root is not given.
      if (process.getuid() === 0) options.args.push('--no-sandbox');
    } else {
      fs.mkdirSync(options.userDataDir);
      options.extraPrefsFirefox = {
        'browser.download.dir': this.downloads,
        'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream,application/zip',
        'browser.download.start_downloads_in_tmp_dir': false,
        // Its downloads panel would take the focus from the page.
        'browser.download.alwaysOpenPanel': false,
        // Nothing of the browser's own on the network.
        'network.connectivity-service.enabled': false,
        'network.captive-portal-service.enabled': false,
        'browser.safebrowsing.update.enabled': false,
        'app.update.enabled': false,
        'intl.accept_languages': this.language,
        // Times to the microsecond, not rounded to the millisecond: the
        // benchmark's steps take a few milliseconds.
        'privacy.reduceTimerPrecision': false,
      };
      if (this.dark) options.extraPrefsFirefox['layout.css.prefers-color-scheme.content-override'] = 0;
    }
    this.browser = await puppeteer.launch(options);
  }

  // WebKitWebDriver on a port of its own, starting MiniBrowser for the
  // session; it needs an X display (tests/web/run gives it Xvfb).
  async launchWebKit() {
    if (!process.env.DISPLAY) throw new Error('WebKit needs an X display: run it under xvfb-run');
    const env = this.environment();
    // Downloads go to the XDG download folder, without asking.
    fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${this.downloads}"\n`);
    if (this.dark) env.GTK_THEME = 'Adwaita:dark';
    // WebKitGTK asks pages for the language of its locale, which must be
    // one the C library has: made here, in the scratch folder, from Debian's
    // package locales (a machine may have no locale but C).
    const locale = `${this.language.replace('-', '_')}.UTF-8`;
    fs.mkdirSync(path.join(this.scratch, 'locales'));
    const made = spawnSync('localedef', ['-i', locale.split('.')[0], '-f', 'UTF-8', path.join(this.scratch, 'locales', locale)], { encoding: 'utf8' });
    if (made.status !== 0) throw new Error(`localedef cannot make ${locale} (Debian package locales): ${made.stderr}`);
    env.LOCPATH = path.join(this.scratch, 'locales');
    env.LANG = locale;
    for (const name of ['LC_ALL', 'LC_MESSAGES', 'LANGUAGE']) delete env[name];
    // No shader cache to write, so that nothing is written on the way out.
    env.MESA_SHADER_CACHE_DISABLE = 'true';
    // MiniBrowser's toolbar would keep its window wider than a phone.
    fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'gtk-3.0'));
    fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'gtk-3.0', 'gtk.css'), '* { min-width: 0; min-height: 0; padding: 0; margin: 0; font-size: 1px; }\n');
    // Its sandbox, like Chromium's, needs user namespaces, which root is not given.
    if (process.getuid() === 0) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
    const port = await freePort();
    this.process = spawn(Browsers.webkit.driver, [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    this.process.stderr.on('data', (chunk) => { said += chunk; });
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
    const server = `http://127.0.0.1:${port}`;
    for (let tries = 0; ; tries++) {
      if (this.process.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${said}`);
      try {
        if ((await fetch(`${server}/status`)).ok) break;
      } catch {
        if (tries > 100) throw new Error(`WebKitWebDriver does not answer on ${server}: ${said}`);
        await sleep(50);
      }
    }
    this.driver = await new webdriver.Builder().usingServer(server).withCapabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: Browsers.webkit.binary, args: ['--automation'] },
    }).build();
    await this.driver.manage().setTimeouts({ script: 60000 });
    this.page = null;
  }

  async close() {
    try {
      if (this.browser) await this.browser.close();
      if (this.driver) await this.driver.quit().catch(() => {});
    } finally {
      if (this.process && this.process.exitCode === null) {
        this.process.kill();
        await this.exited;
      }
      // WebKit's web process may still be on its way out, writing as it goes.
      fs.rmSync(this.scratch, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
  }

  // A new tab, recording the page's requests, console errors, uncaught
  // exceptions and content-security-policy violations. In WebKit, the one
  // window of the session, on a blank page.
  async newPage() {
    if (this.driver) {
      const page = new WebKitPage(this);
      await this.driver.get('about:blank');
      // Its window to the front, with the keyboard's focus, should another have taken it.
      await this.driver.switchTo().window(await this.driver.getWindowHandle());
      return page;
    }
    const page = await this.browser.newPage();
    page.waitForFunction = (fn, options, ...args) => poll(page, fn, options, args);
    // An older Firefox's BiDi has no switch for the network; the page's
    // policy allows none anyway, and the tests check what it asked for.
    const unknown = (error) => {
      if (!/unknown command/.test(error.message)) throw error;
    };
    const setOfflineMode = page.setOfflineMode.bind(page);
    page.setOfflineMode = (on) => setOfflineMode(on).catch(unknown);
    // Nor has it the screen's orientation, which puppeteer sets beside the
    // viewport; the viewport is there once the page has its size.
    const setViewport = page.setViewport.bind(page);
    page.setViewport = async (viewport) => {
      if (await setViewport(viewport).then(() => true, unknown)) return;
      await poll(page, (width, height) => innerWidth === width && innerHeight === height, { timeout: 5000 }, [viewport.width, viewport.height]);
    };
    page.requests = [];
    page.errors = [];
    page.on('request', (request) => page.requests.push(request.url()));
    page.on('pageerror', (error) => page.errors.push(`uncaught: ${error.message}`));
    page.on('console', (message) => { if (message.type() === 'error') page.errors.push(`console: ${message.text()}`); });
    await page.evaluateOnNewDocument(() => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (event) => window.violations.push(`${event.violatedDirective} ${event.blockedURI}`));
    });
    return page;
  }

  // The memory the browser holds, all its processes together, in bytes: each
  // one's proportional share (Pss), so that what they share counts once.
  memory() {
    const root = this.browser ? this.browser.process().pid : this.process.pid;
    const parents = new Map();
    for (const pid of fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
      try {
        // The parent is the second field after the command's closing parenthesis.
        parents.set(Number(pid), Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]));
      } catch {
        // Gone meanwhile.
      }
    }
    const tree = new Set([root]);
    for (let grown = true; grown;) {
      grown = false;
      for (const [pid, parent] of parents) {
        if (tree.has(parent) && !tree.has(pid)) grown = tree.add(pid);
      }
    }
    let total = 0;
    for (const pid of tree) {
      try {
        total += 1024 * Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
      } catch {
        // Gone meanwhile.
      }
    }
    return total;
  }

  // The bytes of the finished download `name`, taken out of the downloads folder.
  async download(name, timeout = 30000) {
    const file = path.join(this.downloads, name);
    const end = Date.now() + timeout;
    // Whole once no partial file is left and its size holds (WebKit writes
    // under the final name).
    let size = -1;
    for (;;) {
      const partial = fs.readdirSync(this.downloads).some((entry) => /\.(crdownload|part|wkdownload|download)$/.test(entry));
      const now = fs.existsSync(file) ? fs.statSync(file).size : -1;
      if (!partial && now > 0 && now === size) break;
      size = now;
      if (Date.now() > end) throw new Error(`timed out waiting for the download of ${name} (have: ${fs.readdirSync(this.downloads)})`);
      await sleep(100);
    }
    const data = fs.readFileSync(file);
    fs.rmSync(file);
    return data;
  }

  // The bytes the browser's processes hold.
  memory() {
    return treeRss(this.process ? this.process.pid : this.browser.process().pid);
  }

  // The bytes of `page`'s own heap once the garbage is collected: only
  // Chromium's driver weighs it (null in the others).
  async heap(page) {
    if (this.name !== 'chromium') return null;
    const session = await page.createCDPSession();
    await session.send('HeapProfiler.collectGarbage');
    const { usedSize, backingStorageSize = 0 } = await session.send('Runtime.getHeapUsage');
    await session.detach();
    return usedSize + backingStorageSize;
  }
}

// The memory of a process and everything it started, from /proc: each one's
// proportional share (Pss), so that pages they share count once.
function treeRss(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone since the listing.
    }
  }
  const tree = new Set([root]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (tree.has(parent) && !tree.has(pid)) {
        tree.add(pid);
        grown = true;
      }
    }
  }
  let kb = 0;
  for (const pid of tree) {
    try {
      kb += Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] || 0);
    } catch {
      // Gone since the listing.
    }
  }
  return kb * 1024;
}
// The tool is loaded once its button can be pressed.
async function ready(page) {
  await page.waitForFunction(() => document.getElementById('choose')?.disabled === false, { timeout: 30000 });
}

// Each row on the page: its outcome, name, badge, what it is, size, the
// form chosen, the buttons shown, the line after an action, and what its
// details hold (the tool's lines, the sentence, the picture's parts as
// fractions of the whole, the hashes by label).
function results(page) {
  return page.evaluate(() => [...document.querySelectorAll('#results > li')].map((item) => ({
    outcome: item.dataset.outcome,
    shown: item.dataset.state === 'shown',
    kept: item.dataset.kept || '',
    ms: Number(item.dataset.ms),
    name: item.querySelector('.file')?.textContent ?? null,
    badge: item.querySelector('.badge')?.textContent ?? null,
    what: item.querySelector('.what .kind')?.textContent ?? item.querySelector('.what')?.textContent ?? null,
    size: item.querySelector('.what .size')?.textContent ?? null,
    next: item.querySelector('.next')?.textContent ?? null,
    form: item.querySelector('.actions select')?.value ?? null,
    forms: [...item.querySelectorAll('.actions option')].map((option) => option.textContent),
    buttons: [...item.querySelectorAll('.actions button')].filter((button) => !button.hidden).map((button) => button.textContent),
    labels: [...item.querySelectorAll('.actions button')].filter((button) => !button.hidden).map((button) => button.getAttribute('aria-label')),
    done: item.querySelector('.done')?.textContent ?? null,
    lines: item.querySelector('.lines')?.textContent ?? null,
    meaning: item.querySelector('.meaning')?.textContent ?? null,
    picture: item.querySelector('.picture')?.getAttribute('aria-label') ?? null,
    bars: [...item.querySelectorAll('.track')].map((track) => [...track.children].map((part) => parseFloat(part.style.width) / 100)),
    hashes: Object.fromEntries([...item.querySelectorAll('.hashes dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent])),
    base: item.querySelector('.base')?.textContent ?? null,
    focused: item.contains(document.activeElement),
  })));
}

// The results once `count` are shown and the summary is written.
async function waitResults(page, count) {
  await page.waitForFunction((n) => {
    const items = [...document.querySelectorAll('#results > li')];
    return items.length >= n && items.every((item) => item.dataset.state === 'shown')
      && document.getElementById('results').getAttribute('aria-busy') === 'false';
  }, { timeout: 60000 }, count);
  return results(page);
}

// Gives the files to the page's file input (or the input `id`), as a browser without file handles does.
async function giveFiles(page, paths, id = 'files') {
  if (page.uploadFiles) {
    await page.uploadFiles(paths, id);
    return;
  }
  const input = await page.$(`#${id}`);
  await input.uploadFile(...paths);
}

// Clicks the button whose text is `text` (in the card of `name`, if given).
async function click(page, text, name) {
  const find = (wanted, file) => [...document.querySelectorAll('button, summary')].find((button) =>
    button.textContent === wanted && !button.hidden && !button.disabled
    && (!file || button.closest('li')?.querySelector('.file')?.textContent === file));
  let clicked;
  if (page.clickWhere) {
    clicked = await page.clickWhere(find, text, name || null);
  } else {
    const button = (await page.evaluateHandle(find, text, name || null)).asElement();
    clicked = Boolean(button);
    if (button) await button.click();
  }
  if (!clicked) throw new Error(`no button "${text}"${name ? ` for ${name}` : ''}`);
}

const status = (page) => page.$eval('#status', (node) => node.textContent);

module.exports = { Browser, Browsers, Server, click, giveFiles, ready, results, status, treeRss, waitResults };
