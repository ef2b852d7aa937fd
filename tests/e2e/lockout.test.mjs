// Failed sign-ins on a site of their own (scripts/e2e), as a user of their
// own: the error text, and the lock-out after the configured number of
// failures within the window, which even the right password cannot pass.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, newPage, sessionCookie, setting, signIn } from './support.mjs';

const base = setting('E2E_LOCK_URL');
const user = setting('E2E_LOCK_USER');
const password = setting('E2E_LOCK_PASSWORD');
const conf = readFileSync(setting('E2E_LOCK_CONF'), 'utf8');
const retries = Number(/^LOGIN_RETRY_TIMES\s*=\s*(\d+)/m.exec(conf)?.[1]);
const lockMinutes = Number(/^LOGIN_LOCK_TIME\s*=\s*(\d+)/m.exec(conf)?.[1]);

const wrong = 'not-' + password;
const kWrongText = 'The user ID or password is wrong.';

describe('failed sign-ins', () => {
  let browser, context, page;
  before(async () => {
    assert.ok(retries > 1 && lockMinutes > 0, 'the site configures a lock-out');
    browser = await launchBrowser();
    context = await browser.newContext();
    page = await newPage(context);
  });
  after(async () => {
    await browser?.close();
  });

  async function failOnce() {
    await signIn(page, base, user, wrong);
    assert.equal((await page.textContent('#login-error')).trim(), kWrongText);
    assert.equal(await page.locator('#msglist').count(), 0);
    assert.equal(await sessionCookie(context), undefined);
  }

  test('a wrong password shows the error and signs nobody in', async () => {
    await failOnce();
    // The form keeps the user ID, never the password.
    assert.equal(await page.inputValue('#USERID'), user);
    assert.equal(await page.inputValue('#PASSWD'), '');
  });

  test('one failure short of the limit the right password still signs in', async () => {
    for (let i = 1; i < retries - 1; ++i) await failOnce();
    // The login history keeps whole seconds, and the count starts again at
    // the second of the last success, that second included: a failure in the
    // same second as the success below would still count after it.
    await new Promise((resolve) => setTimeout(resolve, 1100));
    await signIn(page, base, user, password);
    await page.waitForSelector('#msglist');
    await Promise.all([page.waitForNavigation(), page.click('#logout')]);
    await page.waitForSelector('#signed-out');
  });

  test('after the configured number of failures even the right password is refused', async () => {
    // The successful sign-in above started the count again.
    for (let i = 0; i < retries; ++i) await failOnce();
    await signIn(page, base, user, password);
    const text = (await page.textContent('#login-error')).trim();
    const m = /^Too many failed sign-ins\. Please try again in (\d+) minutes\.$/.exec(text);
    assert.ok(m, `the lock-out text, not: ${text}`);
    assert.ok(Number(m[1]) >= 1 && Number(m[1]) <= lockMinutes, `minutes left: ${m[1]}`);
    assert.equal(await page.locator('#msglist').count(), 0);
    assert.equal(await sessionCookie(context), undefined);
  });
});
