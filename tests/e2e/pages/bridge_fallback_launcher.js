// A launcher entry page served in a sandbox: its origin is opaque, so
// session storage throws.
let storage;
try {
  sessionStorage.getItem('x');
  storage = 'works';
} catch (e) {
  storage = 'throws';
}
setTimeout(() => report('stayed', {href: location.href, storage: storage}), 2000);
