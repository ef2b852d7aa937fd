// The demo site as a person uses it: sign in, the inbox, a message, a move,
// sign out. Runs against the site `make demo` serves (scripts/e2e starts it
// with its own root, key and port), as the demo user.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, newPage, screenshot, sessionCookie, setting } from './support.mjs';

const base = setting('E2E_MAIN_URL');
const user = setting('E2E_MAIN_USER');
const password = setting('E2E_MAIN_PASSWORD');

describe('demo site', () => {
  let browser, context, page;
  before(async () => {
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
    page = await newPage(context);
  });
  after(async () => {
    await browser?.close();
  });

  test('the start address shows the login page, with no error before a first try', async () => {
    await page.goto(`${base}/`);
    assert.match(page.url(), /\/cgi-bin\/mailbox\.cgi/);
    await page.waitForSelector('#login-form');
    await screenshot(page, 'login');
    assert.equal(await page.locator('#login-error').count(), 0);
    assert.equal(await sessionCookie(context), undefined);
  });

  test('signing in shows the inbox, a page of messages from the configured page length', async () => {
    await page.fill('#USERID', user);
    await page.fill('#PASSWD', password);
    await Promise.all([page.waitForNavigation(), page.click('#login-submit')]);
    await page.waitForSelector('#msglist');
    assert.match(await page.textContent('#folder-title'), /Inbox\s+24/);
    // PREFERENCE_DEFAULT of the demo's configuration: 20 messages a page.
    assert.equal(await page.locator('#msglist tr.msg').count(), 20);
    assert.match(await page.textContent('#page-info'), /Page 1 of 2/);
    assert.equal(await page.locator('#msglist tr.msg.unread').count(), 20);
    await screenshot(page, 'inbox');
  });

  test('the session key is in an HttpOnly cookie that page scripts cannot read', async () => {
    const cookie = await sessionCookie(context);
    assert.ok(cookie, 'a "key" cookie after signing in');
    assert.equal(cookie.httpOnly, true);
    assert.ok(cookie.value.length >= 16);
    const visible = await page.evaluate(() => document.cookie);
    assert.ok(!visible.includes(cookie.value), `document.cookie shows the key: ${visible}`);
  });

  test('opening a message shows its text and clears its unread mark', async () => {
    const row = page.locator('#msglist tr.msg').first();
    const id = await row.getAttribute('data-msgid');
    const subject = (await row.locator('a.open').textContent()).trim();
    await Promise.all([page.waitForNavigation(), row.locator('a.open').click()]);
    assert.equal((await page.textContent('#subject')).trim(), subject);
    assert.match(await page.textContent('#msgbody'), /this is message \d+ of the demo/);
    await screenshot(page, 'message');
    await Promise.all([page.waitForNavigation(), page.click('#back')]);
    const seen = page.locator(`#msglist tr.msg[data-msgid="${id}"]`);
    assert.equal(await seen.count(), 1);
    assert.ok(!(await seen.getAttribute('class')).includes('unread'));
  });

  test('moving a message takes it out of the inbox and into the chosen folder', async () => {
    const row = page.locator('#msglist tr.msg').first();
    const id = await row.getAttribute('data-msgid');
    const subject = (await row.locator('a.open').textContent()).trim();
    await Promise.all([page.waitForNavigation(), row.locator('a.open').click()]);
    await page.selectOption('#moveform #dest', '@.spam');
    await Promise.all([page.waitForNavigation(), page.click('#moveform #move-submit')]);
    await page.waitForSelector('#msglist');
    assert.match(await page.textContent('#folder-title'), /Inbox\s+23/);
    assert.equal(await page.locator(`tr.msg[data-msgid="${id}"]`).count(), 0);
    // The folder it went to holds it now (under an ID of that folder).
    await Promise.all([page.waitForNavigation(), page.click('#folders a[data-folder="@.spam"]')]);
    assert.match(await page.textContent('#folder-title'), /Spam\s+1/);
    assert.equal((await page.locator('#msglist tr.msg a.open').textContent()).trim(), subject);
  });

  test('signing out ends the session on the server, not only in the browser', async () => {
    const key = await sessionCookie(context);
    await Promise.all([page.waitForNavigation(), page.click('#logout')]);
    await page.waitForSelector('#signed-out');
    // The old key, sent again as a stolen cookie would be, opens nothing.
    const replay = await browser.newContext();
    await replay.addCookies([{ name: 'key', value: key.value, url: base }]);
    const other = await newPage(replay);
    await other.goto(`${base}/cgi-bin/mailbox.cgi`);
    await other.waitForSelector('#login-form');
    assert.equal(await other.locator('#msglist').count(), 0);
    await replay.close();
    await page.goto(`${base}/cgi-bin/mailbox.cgi`);
    await page.waitForSelector('#login-form');
  });
});
