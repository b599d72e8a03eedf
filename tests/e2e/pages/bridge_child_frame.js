// A page of the own panel holding two same-origin child frames on the
// launcher's entry page: one as the shell leaves it, one that runs the
// bridge script itself.
for (const path of ['/', '/home']) {
  const frame = document.createElement('iframe');
  frame.src = path;
  document.body.appendChild(frame);
}
