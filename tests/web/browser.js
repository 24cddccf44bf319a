// A caller in headless Chromium on the page scripts/demo-web.sh serves: registers by typing,
// reaches the menu, views a profile of CP437 line art and a long listing, resizes the window
// at a more-prompt. Prints one JSON line of what it saw; exits 1 (with the screen) on a step
// that never came. Usage: node browser.js URL CHROMIUM PASSWORD
'use strict';
const { chromium } = require('playwright-core');

const [url, executablePath, password] = process.argv.slice(2);

(async () => {
  const browser = await chromium.launch({ executablePath, args: ['--no-sandbox'] });
  const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  const seen = {};
  const screen = () => page.evaluate(() => {
    const b = window.term.buffer.active, out = [];
    for (let i = 0; i < window.term.rows; i++) {
      const l = b.getLine(b.viewportY + i);
      out.push(l ? l.translateToString(true) : '');
    }
    return out;
  });
  const waitFor = async (text, ms = 10000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if ((await screen().catch(() => [])).some((l) => l.includes(text))) return;
      await page.waitForTimeout(100);
    }
    throw new Error('never showed "' + text + '":\n' + (await screen()).join('\n'));
  };
  const line = async (text) => { await page.keyboard.type(text); await page.keyboard.press('Enter'); };
  // The number of the listed line just above the more-prompt.
  const lineAbovePrompt = async () => {
    const rows = await screen();
    for (let i = 1; i < rows.length; i++)
      if (rows[i].startsWith('[ENTER] to continue') && /^L\d+/.test(rows[i - 1]))
        return parseInt(rows[i - 1].slice(1), 10);
    return 0;
  };
  try {
    await page.goto(url);
    await page.waitForFunction(() => window.term !== undefined);
    await waitFor('ENTER YOUR FIRST AND LAST NAME:');
    seen.rows = await page.evaluate(() => window.term.rows);
    seen.cols = await page.evaluate(() => window.term.cols);
    await line('Zoë Weißmann');
    await waitFor('NEW PASSWORD:');
    await line(password);
    await waitFor('PASSWORD AGAIN:');
    await line(password);
    await waitFor('Use COLOR (Y/N)?');
    await line('Y');
    await waitFor('PRESS <ENTER> TO CONTINUE');
    await page.keyboard.press('Enter');
    await waitFor('Select a Letter:');
    seen.menu = true;
    await line('B');
    await waitFor('(Q)uit :');
    await line('long');
    await waitFor('[ENTER] to continue, [E] to end');
    seen.art = (await screen()).some((l) => l.includes('╔══╗ ░▒▓█ ╚══╝'));
    seen.first = await lineAbovePrompt();
    await page.setViewportSize({ width: 900, height: 900 });
    await page.waitForFunction((r) => window.term.rows > r, seen.rows);
    seen.resized_rows = await page.evaluate(() => window.term.rows);
    await page.waitForTimeout(300);  // the size reaches the door before the next page is asked
    await page.keyboard.press('Enter');
    const end = Date.now() + 10000;
    while ((seen.second = await lineAbovePrompt()) <= seen.first && Date.now() < end)
      await page.waitForTimeout(100);
    await line('E');
    await waitFor('PRESS <ENTER> TO CONTINUE');
    await page.keyboard.press('Enter');
    await waitFor('Select a Letter:');
    await line('D');
    seen.ended = await page.waitForFunction(
      () => document.getElementById('status').textContent.includes('ended'), null,
      { timeout: 10000 }).then(() => true, () => false);
    console.log(JSON.stringify(seen));
  } catch (e) {
    console.log(JSON.stringify(seen));
    console.error(e.message);
    process.exitCode = 1;
  } finally {
    await browser.close();
  }
})();
