// Debian's Chromium and Firefox, headless, on the built page: served on
// 127.0.0.1 by a server of our own, or opened from disk. Shared by the browser
// tests and the web benchmark.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const Browsers = {
  chromium: { browser: 'chrome', executablePath: '/usr/bin/chromium' },
  firefox: { browser: 'firefox', executablePath: '/usr/bin/firefox-esr' },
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

// One browser with a fresh profile in a scratch folder of its own, removed by close().
class Browser {
  // `dark`: Firefox in the dark colour scheme, which its driver cannot emulate.
  constructor(name, { dark = false } = {}) {
    this.name = name;
    this.dark = dark;
    this.scratch = fs.mkdtempSync(path.join(os.tmpdir(), `tovrast-web-${name}-`));
    this.downloads = path.join(this.scratch, 'downloads');
    fs.mkdirSync(this.downloads);
  }

  async launch() {
    const env = { ...process.env };
    for (const name of ['XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'TMPDIR', 'HOME']) {
      env[name] = path.join(this.scratch, name.toLowerCase());
      fs.mkdirSync(env[name], { recursive: true });
    }
    const options = {
      ...Browsers[this.name],
      headless: true,
      env,
      userDataDir: path.join(this.scratch, 'profile'),
      defaultViewport: { width: 1280, height: 800 },
      downloadBehavior: { policy: 'allow', downloadPath: this.downloads },
      protocolTimeout: 60000,
    };
    if (this.name === 'chromium') {
      options.args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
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
        'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream',
        'browser.download.start_downloads_in_tmp_dir': false,
        // Nothing of the browser's own on the network.
        'network.connectivity-service.enabled': false,
        'network.captive-portal-service.enabled': false,
        'browser.safebrowsing.update.enabled': false,
        'app.update.enabled': false,
      };
      if (this.dark) options.extraPrefsFirefox['layout.css.prefers-color-scheme.content-override'] = 0;
    }
    this.browser = await puppeteer.launch(options);
    return this;
  }

  async close() {
    try {
      if (this.browser) await this.browser.close();
    } finally {
      fs.rmSync(this.scratch, { recursive: true, force: true });
    }
  }

  // A new tab, recording the page's requests, console errors, uncaught
  // exceptions and content-security-policy violations.
  async newPage() {
    const page = await this.browser.newPage();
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

  // The bytes of the finished download `name`, taken out of the downloads folder.
  async download(name, timeout = 30000) {
    const file = path.join(this.downloads, name);
    const end = Date.now() + timeout;
    for (;;) {
      const partial = fs.readdirSync(this.downloads).some((entry) => /\.(crdownload|part)$/.test(entry));
      if (fs.existsSync(file) && !partial && fs.statSync(file).size > 0) break;
      if (Date.now() > end) throw new Error(`timed out waiting for the download of ${name} (have: ${fs.readdirSync(this.downloads)})`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const data = fs.readFileSync(file);
    fs.rmSync(file);
    return data;
  }
}

async function ready(page) {
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Ready'), { timeout: 30000 });
}

// Each result on the page: its outcome, name, the tool's lines, the sentence,
// the picture, the buttons and the note after saving.
function results(page) {
  return page.evaluate(() => [...document.querySelectorAll('#results > li')].map((item) => ({
    outcome: item.dataset.outcome,
    shown: item.dataset.state === 'shown',
    saved: item.dataset.saved || '',
    ms: Number(item.dataset.ms),
    name: item.querySelector('.file')?.textContent ?? null,
    badge: item.querySelector('.badge')?.textContent ?? null,
    lines: item.querySelector('.lines')?.textContent ?? null,
    meaning: item.querySelector('.meaning')?.textContent ?? null,
    picture: item.querySelector('.picture')?.textContent ?? null,
    bars: [...item.querySelectorAll('.track')].map((track) => [...track.children].map(
      (part) => part.getBoundingClientRect().width / track.clientWidth)),
    buttons: [...item.querySelectorAll('.actions button')].map((button) => button.textContent),
    labels: [...item.querySelectorAll('.actions button')].map((button) => button.getAttribute('aria-label')),
    note: item.querySelector('.saved')?.textContent ?? null,
  })));
}

// The results once `count` are shown and the summary is written.
async function waitResults(page, count) {
  await page.waitForFunction((n) => {
    const items = [...document.querySelectorAll('#results > li')];
    return items.length >= n && items.every((item) => item.dataset.state === 'shown')
      && !document.getElementById('status').textContent.startsWith('Working');
  }, { timeout: 60000 }, count);
  return results(page);
}

// Gives the files to the page's file input, as a browser without file handles does.
async function giveFiles(page, paths) {
  const input = await page.$('#files');
  await input.uploadFile(...paths);
}

// Clicks the button whose text is `text` (in the card of `name`, if given).
async function click(page, text, name) {
  const found = await page.evaluateHandle((wanted, file) => [...document.querySelectorAll('button')].find((button) =>
    button.textContent === wanted && !button.hidden
    && (!file || button.closest('li')?.querySelector('.file')?.textContent === file)), text, name || null);
  const button = found.asElement();
  if (!button) throw new Error(`no button "${text}"${name ? ` for ${name}` : ''}`);
  await button.click();
}

const status = (page) => page.$eval('#status', (node) => node.textContent);

module.exports = { Browser, Browsers, Server, click, giveFiles, ready, results, status, waitResults };
