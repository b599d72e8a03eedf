// Runs the steps the test scripts for this window, one at a time: each waits
// for the test's go-ahead, calls one command and reports its outcome. The
// window is named by the query key "who" ("main" when absent).
const who = new URLSearchParams(location.search).get('who') || 'main';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function fetchWhenReady(path) {
  for (;;) {
    try {
      const response = await fetch(path, {cache: 'no-store'});
      if (response.ok) return response;
    } catch (e) {
      // not yet
    }
    await sleep(100);
  }
}
(async () => {
  await report('ready-' + who, {href: location.href, panel: window.__QV_PANEL_URL, boot: typeof window.__QV_BOOT_LANG});
  const steps = await (await fetchWhenReady('/steps-' + who)).json();
  for (let i = 0; i < steps.length; i++) {
    await fetchWhenReady('/go-' + who + '-' + i);
    const [command, args] = steps[i];
    let result;
    try {
      result = {ok: await window.__SHELL__.core.invoke(command, args)};
    } catch (e) {
      result = {err: String(e)};
    }
    await report('step-' + who, {i: i, result: result});
  }
})();
