// Inside a child frame: reports after a while whether it was sent anywhere.
setTimeout(() => report('child', {
  path: location.pathname,
  scopeTarget: typeof window.__qvScopeTarget,
  guard: window.__QV_SCOPE_GUARD__ === true,
  stored: sessionStorage.getItem('vorla.scope.bounce'),
  topPath: top.location.pathname,
}), 2000);
