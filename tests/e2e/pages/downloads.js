// Helpers for pages that send files to the shell in chunks. The test serves
// the files and opens gates (GET /go-<name>) when it has acted from outside.
const invoke = (command, args) => window.__SHELL__.core.invoke(command, args);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// {ok: value} or {err: text}, so every outcome can be reported as it came.
async function outcome(promise) {
  try {
    return {ok: await promise};
  } catch (e) {
    return {err: String(e)};
  }
}

function base64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

async function fetchBytes(path) {
  const response = await fetch(path, {cache: 'no-store'});
  return new Uint8Array(await response.arrayBuffer());
}

async function gate(name) {
  for (;;) {
    try {
      const response = await fetch('/go-' + name, {cache: 'no-store'});
      if (response.ok) return;
    } catch (e) {
      // not open yet
    }
    await sleep(50);
  }
}

// Sends bytes as chunks of `size` bytes; stops at the first refusal.
async function sendChunks(channel, bytes, size) {
  const outcomes = [];
  for (let i = 0; i < bytes.length; i += size) {
    const result = await outcome(invoke('vorla_' + channel + '_chunk', {data: base64(bytes.subarray(i, i + size))}));
    outcomes.push(result);
    if ('err' in result) break;
  }
  return outcomes;
}

// Begins, sends the whole file and reports nothing: the caller goes on.
async function download(channel, filename, bytes, size, total) {
  const begun = await outcome(invoke('vorla_' + channel + '_begin', {filename: filename, total: total}));
  const chunks = 'ok' in begun ? await sendChunks(channel, bytes, size) : [];
  return {begun: begun, chunks: chunks};
}
