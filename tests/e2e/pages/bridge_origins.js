// Speak and ping messages from child frames on other origins. The frames are
// made only after the probe has answered.
const frames = @FRAMES@;
window.addEventListener('message', (ev) => {
  if (!ev.data || ev.data.type !== 'vorla.tts.pong' || ev.source !== window) return;
  window.postMessage({type: 'vorla.tts.speak', text: 'from own origin'}, '*');
  for (const origin of frames) {
    const frame = document.createElement('iframe');
    frame.src = origin + '/bridge_frame';
    document.body.appendChild(frame);
  }
  const sandboxed = document.createElement('iframe');
  sandboxed.sandbox = 'allow-scripts';
  sandboxed.srcdoc = "<script>parent.postMessage({type: 'vorla.tts.speak', text: 'from sandbox'}, '*');" +
                     "parent.postMessage({type: 'vorla.tts.ping'}, '*');<\/script>";
  document.body.appendChild(sandboxed);
});
window.postMessage({type: 'vorla.tts.ping'}, '*');
