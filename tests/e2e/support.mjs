// What the browser tests share: the settings scripts/e2e passes in, the
// headless browser (Debian's Chromium driven by playwright-core), signing
// in through the login form and saving screenshots.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser tests with scripts/e2e (make e2e)`);
  return value;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: setting('E2E_CHROMIUM'),
    // Chromium's sandbox refuses to start as root, which CI runs as.
    args: process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
}

// A page that gives up on a missing element after 10 seconds: every page of
// the site answers in well under one, and a failed step should not hold the
// steps after it for the default 30.
export async function newPage(context) {
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  return page;
}

// Fills in and sends the login form of the page's site; the page is left on
// whatever the login answered.
export async function signIn(page, base, user, password) {
  await page.goto(`${base}/cgi-bin/login.cgi`);
  await page.fill('#USERID', user);
  await page.fill('#PASSWD', password);
  await Promise.all([page.waitForNavigation(), page.click('#login-submit')]);
}

export async function screenshot(page, name) {
  const dir = setting('E2E_SCREENSHOTS');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true });
}

export async function sessionCookie(context) {
  return (await context.cookies()).find((c) => c.name === 'key');
}
