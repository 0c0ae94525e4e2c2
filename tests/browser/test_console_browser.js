// The web console page in Chromium against a real vexa: what an operator
// types, clicks and sees. Each test runs a vexa of its own.
'use strict';
const { test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { Vexa, launchBrowser, openPage, screenshotPath } = require('./vexa_browser');

const TLOG = [
  ['log_verb', 'debug'], ['log_debug', 'debug'], ['log_info', 'info'], ['log_notice', 'warning'],
  ['log_warn', 'warning'], ['log_error', 'error'], ['log_crit2', 'error'],
];

let browser;
let vexa;
let pages;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });
beforeEach(async () => { vexa = await Vexa.start(); pages = []; });
afterEach(async () => {
  for (const p of pages) {
    assert.deepEqual(p.scriptErrors, [], 'script errors on the page');
    // A route handler still running when its page closes would reject after
    // the test ended and fail the whole file: drop the routes first.
    await p.unrouteAll({ behavior: 'ignoreErrors' });
    await p.context().close();
  }
  await vexa.stop();
});

async function open(query = '', prepare = undefined, contextOptions = undefined) {
  const page = await openPage(browser, vexa.url(query), prepare, contextOptions);
  pages.push(page);
  return page;
}

// Types a line into the console's last input line and waits for the reply block.
async function typeCommand(page, line) {
  const before = await page.locator('#term .resp, #term .fail').count();
  const input = page.locator('#term input').last();
  await input.fill(line);
  await input.press('Enter');
  await page.locator('#term .resp, #term .fail').nth(before).waitFor({ state: 'attached', timeout: 15000 });
  return (await page.locator('#term .resp, #term .fail').nth(before).textContent());
}

// The log view's lines as [text, class] once every tlog line is there.
async function waitTlogLines(page) {
  await page.locator('#logview div', { hasText: 'log_crit2' }).waitFor({ timeout: 30000 });
  const lines = await page.locator('#logview div').evaluateAll((divs) => divs.map((d) => [d.textContent, d.className]));
  return TLOG.map(([word]) => {
    const found = lines.filter(([text]) => text.includes(word));
    assert.equal(found.length, 1, word + ' seen ' + found.length + ' times');
    return [word, found[0][1]];
  });
}

async function configValue(name) {
  const r = await vexa.get('/config');
  assert.equal(r.status, 200);
  const item = JSON.parse(r.body).find((v) => v.name === name);
  assert.ok(item, name + ' is not in /config');
  return item.value;
}

test('a command typed in the console shows its output, as text', async () => {
  const sent = [];
  const headers = [];
  const page = await open('', (p) => p.on('request', (r) => {
    if (r.url().includes('/cmd?')) { sent.push(new URL(r.url())); headers.push(r.headers()); }
  }));
  await page.locator('#term input').last().waitFor();
  assert.equal(await page.locator('#term .psa').first().textContent(), 'vexa>');

  assert.match(await typeCommand(page, '  show memory  '), /malloc_count=\d+\nmalloc_bytes=\d+/);
  // Server text with markup stays text: no element is made of it, no script runs.
  const markup = '<b>bold</b>';
  assert.match(await typeCommand(page, markup), /command not found: \[<b>bold<\/b>\]/);
  assert.equal(await page.locator('#term b').count(), 0);

  const token = await page.inputValue('#token');
  assert.match(token, /^[0-9a-f]{32}$/);
  assert.equal(sent.length, 2);
  assert.equal(sent[0].searchParams.get('command'), 'show memory');
  assert.ok(sent[0].search.includes('command=show%20memory'), sent[0].search);
  assert.equal(sent[1].searchParams.get('command'), markup);
  for (const u of sent) assert.equal(u.searchParams.get('token'), null, 'no token in the address');
  for (const h of headers) assert.equal(h['x-vexa-token'], token);
  assert.notEqual(sent[0].searchParams.get('v'), sent[1].searchParams.get('v'));
  await page.screenshot({ path: screenshotPath('console') });

  const input = page.locator('#term input').last();
  await input.fill('clear');
  await input.press('Enter');
  assert.equal(await page.locator('#term .resp').count(), 0);
  assert.equal(await page.locator('#term input').count(), 1);
  assert.equal(sent.length, 2, 'clear is local');
});

test('call tlog at level verb shows seven lines in the log view, each with its level class', async () => {
  const page = await open();
  await typeCommand(page, 'set log.level verb');
  await typeCommand(page, 'call tlog');
  await page.click('#tab-plog');
  assert.deepEqual(await waitTlogLines(page), TLOG);
  const colour = (cls) => page.locator('#logview div.' + cls).first().evaluate((d) => getComputedStyle(d).color);
  assert.equal(await colour('debug'), 'rgb(72, 143, 72)');
  assert.equal(await colour('info'), 'rgb(255, 255, 255)');
  assert.equal(await colour('warning'), 'rgb(204, 204, 97)');
  assert.equal(await colour('error'), 'rgb(213, 92, 92)');
  await page.screenshot({ path: screenshotPath('logview') });
});

test('two pages each see every log line', async () => {
  const a = await open('?dp=plog');
  const b = await open('?dp=plog');
  // Both readers are in place before anything is logged.
  for (const p of [a, b]) await p.waitForFunction(() => logReplies > 0, null, { timeout: 10000 });
  const token = await a.inputValue('#token');
  for (const cmd of ['set log.level verb', 'call tlog']) {
    const r = await vexa.get('/cmd?command=' + encodeURIComponent(cmd), token);
    assert.equal(r.status, 200, r.body);
  }
  assert.deepEqual(await waitTlogLines(a), TLOG);
  assert.deepEqual(await waitTlogLines(b), TLOG);
});

test('a page beyond the eighth shares the log reader and says so', async () => {
  // Eight pages' requests without a browser take every reader of a page's own.
  const first = await vexa.token();
  for (let i = 0; i < 8; i++) {
    const r = await vexa.get('/log?reader=new', first);
    assert.match(r.headers['x-log-reader-id'] || '', /^[0-9a-f]+$/);
  }
  const page = await open('?dp=plog');
  assert.equal(await page.inputValue('#reader'), '');
  await page.waitForFunction(() => logReplies > 0, null, { timeout: 10000 });
  assert.match(await page.locator('#logstate').textContent(), /shares one with other pages/);
  assert.ok(await page.locator('#filtertext').isDisabled(), 'no filter box without a reader of its own');
  assert.ok(await page.locator('#filterapply').isDisabled());
  assert.match(await page.locator('#filterstate').textContent(), /needs a log reader of this page's own/);
  const token = await page.inputValue('#token');
  assert.equal((await vexa.get('/cmd?command=call%20tlog', token)).status, 200);
  await page.locator('#logview div', { hasText: 'log_crit2' }).waitFor({ timeout: 30000 });
});

// Sends the command lines with the page's token, then waits for the line
// holding until in the log view; the tlog lines' words shown, in order.
async function tlogWordsAfter(page, commands, until) {
  const token = await page.inputValue('#token');
  for (const cmd of commands) {
    const r = await vexa.get('/cmd?command=' + encodeURIComponent(cmd), token);
    assert.equal(r.status, 200, r.body);
  }
  await page.locator('#logview div', { hasText: until }).waitFor({ timeout: 30000 });
  const lines = await page.locator('#logview div').evaluateAll((divs) => divs.map((d) => [d.textContent, d.className]));
  const words = lines.map(([text]) => TLOG.map(([word]) => word).find((word) => text.endsWith(word)));
  return { lines, words: words.filter(Boolean) };
}

async function applyFilter(page, rules, how) {
  const box = page.locator('#filtertext');
  await box.fill(rules);
  if (how === 'enter') await box.press('Enter');
  else await page.click('#filterapply');
}

test('a filter typed in Log View leaves only the matching lines, and a bad rule shows its error', async () => {
  const page = await open('?dp=plog');
  await page.waitForFunction(() => logReplies > 0, null, { timeout: 10000 });
  assert.match(await page.locator('#filterhint').textContent(), /level <= 4/);
  await applyFilter(page, 'level <= 4', 'enter');
  await page.locator('#filterstate.on', { hasText: 'Filter on: level <= 4' }).waitFor();
  const on = await tlogWordsAfter(page, ['set log.level verb', 'call tlog'], 'log_crit2');
  assert.deepEqual(on.words, ['log_warn', 'log_error', 'log_crit2']);
  for (const [text, cls] of on.lines) assert.ok(cls === 'warning' || cls === 'error', cls + ': ' + text);
  await page.screenshot({ path: screenshotPath('logfilter') });

  // Refused: the error shows as text next to the box and the old filter stays.
  for (const [rules, error] of [['tag frob x', '1:0 opcode=[frob] Unsupported'],
                                ['<b>x == 1', '1:1 [<-0x3c] error: Var must start with letter or underscore']]) {
    await applyFilter(page, rules, 'click');
    await page.locator('#filterstate.bad', { hasText: error }).waitFor();
  }
  assert.equal(await page.locator('#logfilter b').count(), 0, 'the error stays text');
  await page.screenshot({ path: screenshotPath('logfilter-error') });
  await page.click('#logview', { button: 'right' });
  await page.click('#menu-clear');
  const kept = await tlogWordsAfter(page, ['call tlog'], 'log_crit2');
  assert.deepEqual(kept.words, ['log_warn', 'log_error', 'log_crit2']);

  await page.click('#filterclear');
  await page.locator('#filterstate', { hasText: 'No filter' }).waitFor();
  assert.equal(await page.inputValue('#filtertext'), '');
  const all = await tlogWordsAfter(page, ['call tlog'], 'log_crit2');
  assert.deepEqual(all.words, TLOG.map(([word]) => word));
});

test('a page whose reader came back without its rules sets them again', async () => {
  const page = await open('?dp=plog');
  await page.waitForFunction(() => logReplies > 0, null, { timeout: 10000 });
  await applyFilter(page, 'level <= 4', 'enter');
  await page.locator('#filterstate.on').waitFor();
  // One poll answered as by a reader opened anew (its old one was dropped).
  let renewed = false;
  await page.route('**/log?*', async (route) => {
    const resp = await route.fetch();
    const headers = resp.headers();
    if (!renewed) { renewed = true; headers['x-log-filter'] = 'off'; }
    await route.fulfill({ response: resp, headers });
  });
  const again = page.waitForRequest((r) => r.url().includes('/filter?'), { timeout: 15000 });
  assert.equal(new URL((await again).url()).searchParams.get('filter'), 'level <= 4');
  await page.locator('#filterstate.on', { hasText: 'Filter on: level <= 4' }).waitFor();
});

test('a value edited in Settings is saved and /config shows it', async () => {
  assert.equal(await configValue('log.level'), 'info');
  const page = await open('?dp=psetting');
  const row = page.locator('#settings tr[data-name="log.level"]');
  await row.waitFor();
  assert.deepEqual(await page.locator('#settings th').allTextContents(),
    ['Attributes', 'Value(Double-click to edit)', 'toggle']);
  await row.locator('td.value').dblclick();
  const choices = await row.locator('select option').allTextContents();
  assert.deepEqual(choices, ['verb', 'dbg', 'info', 'noti', 'warn', 'err', 'crit']);
  await row.locator('select').selectOption('dbg');
  await page.click('#heading');
  const save = row.locator('button.save');
  await save.waitFor({ state: 'visible' });
  await page.screenshot({ path: screenshotPath('settings') });
  await save.click();
  await row.locator('.ok').waitFor({ state: 'visible' });
  assert.equal(await configValue('log.level'), 'dbg');
  await save.waitFor({ state: 'hidden' });
  // The check mark goes after three seconds.
  await row.locator('.ok').waitFor({ state: 'hidden', timeout: 6000 });
});

test('a refused update alerts with the message, and setting texts stay text', async () => {
  const page = await open('?dp=psetting', async (p) => {
    await p.route(/\/config\?/, (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify([{ desc: 'x.name', name: 'x.name', value: '<b id="bold">a</b>', type: 'string' }]),
    }));
    await p.route(/\/update\?/, (route) => route.fulfill({
      contentType: 'application/json', body: '{ "success" : false, "msg" : "The set variable \'x.name\' does not exist" }',
    }));
  });
  const cell = page.locator('#settings tr[data-name="x.name"] td.value');
  await cell.waitFor();
  assert.equal(await cell.textContent(), '<b id="bold">a</b>');
  assert.equal(await page.locator('#bold').count(), 0);
  await cell.dblclick();
  await cell.locator('input').fill('b');
  await page.click('#heading');
  // The alert is answered as it opens: an open one would hold the click.
  const alerted = new Promise((resolve) => page.once('dialog', (d) => { resolve(d.message()); d.dismiss(); }));
  await page.click('#settings tr[data-name="x.name"] button.save');
  assert.equal(await alerted, "Configuration update failed：The set variable 'x.name' does not exist");
});

test('the tab follows dp in the address and the browser history', async () => {
  const active = (page) => page.locator('section.page.active').getAttribute('id');
  for (const [query, want] of [['', 'pconsole'], ['?dp=plog', 'plog'], ['?dp=psetting', 'psetting'],
    ['?dp=pstatus', 'pstatus'], ['?dp=nonsense', 'pconsole']]) {
    const page = await open(query);
    assert.equal(await active(page), want, query);
    await page.context().close();
    pages.pop();
  }
  const page = await open('?dp=plog');
  await page.click('#tab-psetting');
  assert.equal(new URL(page.url()).searchParams.get('dp'), 'psetting');
  await page.click('#tab-pconsole');
  await page.goBack();
  assert.equal(await active(page), 'psetting');
  await page.goBack();
  assert.equal(await active(page), 'plog');
});

test('the Status tab draws log rates and memory from /metrics', async () => {
  const page = await open('?dp=pstatus');
  await page.waitForFunction(() => statusSamples.length >= 2, null, { timeout: 20000 });
  const last = await page.evaluate(() => statusSamples[statusSamples.length - 1]);
  assert.ok(last.memory > 0, 'tracked memory read from the metrics');
  assert.ok(Object.values(last.lines).some((n) => n > 0), 'log lines by level read from the metrics');
  // Pixels of a series colour inside each chart show that it was drawn.
  const painted = (id, rgb) => page.evaluate(([canvasId, want]) => {
    const c = document.getElementById(canvasId);
    const d = c.getContext('2d').getImageData(0, 30, c.width, c.height - 30).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (Math.abs(d[i] - want[0]) < 8 && Math.abs(d[i + 1] - want[1]) < 8 && Math.abs(d[i + 2] - want[2]) < 8) n++;
    }
    return n;
  }, [id, rgb]);
  assert.ok(await painted('chartmem', [95, 168, 232]) > 0, 'memory line drawn');
  let levelPixels = 0;
  for (const rgb of Object.values(STATUS_RGB)) levelPixels += await painted('chartlog', rgb);
  assert.ok(levelPixels > 0, 'rate bands drawn');
  await page.screenshot({ path: screenshotPath('status') });
});

test('the log view keeps at most 1000 lines, reports a failed poll, and its menu pauses and clears', async () => {
  let polls = 0;
  const page = await open('', (p) => p.route(/\/log\?/, (route) => {
    polls++;
    if (polls > 4) return route.fulfill({ contentType: 'application/json', body: '[]' });
    if (polls === 4) return route.fulfill({ status: 500, body: 'no' });
    const batch = Array.from({ length: 400 }, (_, i) => ({ log: 'line ' + polls + '.' + i + '\n', level: 'info' }));
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify(batch) });
  }));
  await page.click('#tab-plog');
  const last = page.locator('#logview div').last();
  await page.locator('#logview div', { hasText: 'log network error: 500' }).waitFor({ timeout: 20000 });
  assert.equal(await page.locator('#logview div').count(), 1000);
  assert.equal(await page.locator('#logview div').first().textContent(), 'line 1.201');
  assert.equal(await last.getAttribute('class'), 'error');

  await page.locator('#logview').click({ button: 'right' });
  await page.locator('#menu-pause').click();
  assert.equal(await page.evaluate(() => logflow), false);
  await page.locator('#logview').click({ button: 'right' });
  await page.locator('#menu-scroll').click();
  assert.equal(await page.evaluate(() => logflow), true);
  await page.locator('#logview').click({ button: 'right' });
  await page.locator('#menu-clear').click();
  assert.equal(await page.locator('#logview div').count(), 0);
  assert.equal(await page.locator('#logmenu').isVisible(), false);
});

test('with a user and password set, the page works once the browser has logged in', async () => {
  await vexa.stop();
  vexa = await Vexa.start({ ini: 'http_server_user=admin\nhttp_server_pwd=s3cret\n' });
  assert.equal((await vexa.get('/')).status, 401);
  const page = await open('', undefined, { httpCredentials: { username: 'admin', password: 's3cret' } });
  assert.match(await typeCommand(page, 'show memory'), /malloc_count=/);
  await page.click('#tab-psetting');
  await page.locator('#settings tr[data-name="log.level"]').waitFor();
  await page.click('#tab-plog');
  await page.waitForFunction(() => logReplies > 0, null, { timeout: 10000 });
  assert.equal(await page.locator('#logview div', { hasText: 'network error' }).count(), 0);
});

test('a page left open across a restart is refused and says to reload', async () => {
  const page = await open();
  await page.locator('#term input').last().waitFor();
  const port = vexa.port;
  await vexa.stop();
  vexa = await Vexa.start({ port });
  const reply = await typeCommand(page, 'show memory');
  assert.match(reply, /^cmd network error: 403/);
  await page.locator('#notice').waitFor({ state: 'visible' });
  assert.match(await page.locator('#noticetext').textContent(), /Reload the page/);
  await page.click('#reload');
  await page.waitForLoadState();
  assert.match(await typeCommand(page, 'show memory'), /malloc_count=/);
});

// ---- what an operator sees: status header and tiles, log tools, kept settings ----

// The Status tab's level colours, those of the log's own terminal lines.
const STATUS_RGB = { verb: [110, 220, 140], dbg: [86, 182, 194], info: [154, 164, 177], noti: [242, 242, 242],
  warn: [229, 192, 123], err: [224, 108, 117], crit: [255, 45, 85] };

test('the Status tab shows the process in a header row and tiles, with the log\'s own levels', async () => {
  const page = await open();
  await typeCommand(page, 'set log.level verb');
  await typeCommand(page, 'call tlog');
  await page.click('#tab-pstatus');
  await page.waitForFunction(() => statusRates.length >= 1 && statusHead, null, { timeout: 20000 });
  const head = await page.locator('#stathead').textContent();
  for (const word of ['version', 'host', 'pid', 'up', 'since', 'web 127.0.0.1 port ' + vexa.port]) {
    assert.ok(head.includes(word), word + ' in ' + head);
  }
  const tiles = await page.locator('#tiles .tile .k').allTextContents();
  assert.deepEqual(tiles, ['CPU', 'resident memory', 'descriptors', 'threads', 'shell sessions', 'web pages',
    'requests', '4xx', '5xx', 'lines not written']);
  assert.match(await page.locator('#tiles .tile').nth(2).locator('.v').textContent(), /^\d+ of (\d+|no limit)$/);
  // One band per level, named as the log names them: none hidden under another.
  assert.deepEqual(await page.evaluate(() => STATUS_LEVELS), ['verb', 'dbg', 'info', 'noti', 'warn', 'err', 'crit']);
  // Lines logged between two samples show as rates of their own levels.
  await page.waitForFunction(() => {
    requestJson('/cmd', { command: 'call tlog' }, 10000, () => {});
    return statusRates.some((r) => r.rates.warn > 0 && r.rates.err > 0 && r.rates.noti > 0);
  }, null, { timeout: 30000, polling: 1000 });
  await page.screenshot({ path: screenshotPath('status-tiles') });
});

test('in a 420-pixel window every tab is reachable and the charts do not overlap', async () => {
  const page = await open('?dp=pstatus', undefined, { viewport: { width: 420, height: 900 } });
  await page.waitForFunction(() => statusSamples.length >= 1, null, { timeout: 20000 });
  for (const tab of ['pconsole', 'plog', 'psetting', 'pstatus']) {
    const box = await page.locator('#tab-' + tab).boundingBox();
    assert.ok(box && box.x >= 0 && box.x + box.width <= 420, tab + ' tab inside the window: ' + JSON.stringify(box));
  }
  const boxes = [];
  for (const id of ['#stathead', '#tiles', '#chartlog', '#chartmem']) boxes.push(await page.locator(id).boundingBox());
  for (let i = 1; i < boxes.length; i++) {
    assert.ok(boxes[i].y >= boxes[i - 1].y + boxes[i - 1].height - 0.5, 'block ' + i + ' below the one before');
  }
  for (const b of boxes) assert.ok(b.x + b.width <= 420.5, 'inside the width: ' + JSON.stringify(b));
  await page.screenshot({ path: screenshotPath('status-420'), fullPage: true });
});

test('Log View: a level toggles with one click, the search marks and steps, the download holds what shows', async () => {
  const page = await open();
  await typeCommand(page, 'set log.level verb');
  await typeCommand(page, 'call tlog');
  await page.click('#tab-plog');
  await waitTlogLines(page);
  await page.click('#logtools button.lv.debug');
  assert.equal(await page.locator('#logview div.debug').first().isVisible(), false);
  assert.equal(await page.locator('#logview div.error').first().isVisible(), true);
  await page.fill('#logsearch', 'LOG_ERR');
  assert.equal(await page.locator('#logview mark').count(), 1);
  assert.equal(await page.locator('#searchcount').textContent(), '1');
  await page.click('#searchnext');
  assert.equal(await page.locator('#logview mark.current').textContent(), 'log_err');
  assert.equal(await page.locator('#searchcount').textContent(), '1/1');
  await page.fill('#logsearch', 'log_');
  const marks = await page.locator('#logview mark').count();
  assert.ok(marks >= 7, marks + ' marks');
  await page.click('#searchprev');
  assert.match(await page.locator('#searchcount').textContent(), /^(\d+)\/\d+$/);
  await page.screenshot({ path: screenshotPath('logview-tools') });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#logdownload')]);
  const text = require('fs').readFileSync(await download.path(), 'utf8');
  assert.ok(text.includes('log_crit2') && !text.includes('log_debug'), text.slice(0, 400));
  assert.match(download.suggestedFilename(), /^vexa-log-.*\.txt$/);
  await page.click('#logtools button.lv.debug');
  assert.equal(await page.locator('#logview div.debug').first().isVisible(), true);
});

test('a refused filter rule names the operators beside the server\'s message', async () => {
  const page = await open('?dp=plog');
  await page.waitForFunction(() => logReplies > 0, null, { timeout: 10000 });
  await applyFilter(page, 'tag frob x', 'enter');
  await page.locator('#filterstate.bad', { hasText: '1:0 opcode=[frob] Unsupported \u2014 unknown operator; operators are ==, !=, <, >, <=, >=, find' }).waitFor();
});

test('Save to vexa.ini writes the value into the file, and the page marks what differs from it', async () => {
  const page = await open('?dp=psetting');
  const row = page.locator('#settings tr[data-name="log.level"]');
  await row.waitFor();
  // The test's vexa.ini holds no log level: the value is not saved yet.
  assert.equal(await row.locator('td.value').getAttribute('data-file'), 'not saved');
  await row.locator('td.value').dblclick();
  await row.locator('select').selectOption('warn');
  await page.click('#heading');
  await row.locator('button.keep').click();
  await row.locator('td.value:not(.unsaved)').waitFor();
  const ini = require('fs').readFileSync(require('path').join(vexa.dir, 'vexa.ini'), 'utf8');
  assert.match(ini, /^\ufeff?\[debug\]$/m, 'the file keeps its sections');
  assert.match(ini, /^level ?= ?warn$/m, ini);
  assert.equal(await configValue('log.level'), 'warn');
  await page.evaluate(() => new Promise((done) => requestJson('/update', { name: 'log.level', value: 'err' }, 10000, done)));
  await page.click('#setreload');
  await row.locator('td.value.unsaved[data-file="file: warn"]').waitFor();
});

// A page of another site (a second port on 127.0.0.1 is "same-site") that
// knows the token tries to drive /cmd in every way a page can: fetch with
// the token header (a preflight), fetch without cors and without a
// referrer, and an image. The level it asks for is never set.
test('a page on another port cannot drive the console, even with the token', async () => {
  const token = await vexa.token();
  const target = 'http://127.0.0.1:' + vexa.port + '/cmd?command=' + encodeURIComponent('set log.level verb');
  const html = '<!doctype html><body><script>\n' +
    'const target = ' + JSON.stringify(target) + ';\n' +
    'const token = ' + JSON.stringify(token) + ';\n' +
    'const tries = [\n' +
    '  () => fetch(target, {headers: {"X-Vexa-Token": token}}),\n' +
    '  () => fetch(target + "&token=" + token, {mode: "no-cors", referrerPolicy: "no-referrer"}),\n' +
    '  () => fetch(target + "&token=" + token, {mode: "no-cors", credentials: "include"}),\n' +
    '  () => new Promise((ok) => { const i = new Image(); i.onload = i.onerror = ok; i.src = target + "&token=" + token; }),\n' +
    '];\n' +
    'window.results = [];\n' +
    'window.done = (async () => { for (const t of tries) { try { await t(); results.push("sent"); }\n' +
    '  catch (e) { results.push("failed"); } } })();\n' +
    '</script></body>';
  const other = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(html); });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    const seen = [];
    page.on('response', (r) => { if (r.url().startsWith('http://127.0.0.1:' + vexa.port)) seen.push(r.status()); });
    await page.goto('http://127.0.0.1:' + other.address().port + '/');
    await page.evaluate(() => window.done);
    assert.equal((await page.evaluate(() => window.results)).length, 4);
    await context.close();
    for (const s of seen) assert.ok(s === 0 || s === 403 || s === 501, 'status ' + s);
  } finally {
    await new Promise((r) => other.close(r));
  }
  assert.equal(await configValue('log.level'), 'info', 'no request of the other site ran');
});

// Keeps the run bounded even when a wait above hangs.
setTimeout(() => { console.error('browser tests: time is up'); process.exit(1); }, 8 * 60 * 1000).unref();
