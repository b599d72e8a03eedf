// Native speech is not there (or not allowed): pings stay unanswered and
// speak messages are dropped.
const pongs = [];
window.addEventListener('message', (ev) => {
  if (ev.data && ev.data.type === 'vorla.tts.pong') pongs.push(ev.origin);
});
window.postMessage({type: 'vorla.tts.ping'}, '*');
setTimeout(() => {
  window.postMessage({type: 'vorla.tts.ping'}, '*');
  window.postMessage({type: 'vorla.tts.speak', text: 'unheard'}, '*');
  window.postMessage({type: 'vorla.tts.stop'}, '*');
  setTimeout(() => report('quiet', {pongs: pongs, desktop: window.__VORLA_DESKTOP__ === true}), 1500);
}, 1500);
