window.__VARNOKE_CONFIG__ = {
  supabaseUrl: "http://127.0.0.1:54321",
  supabaseAnonKey: "sb_publishable_testtesttesttesttesttesttesttes",
  appUrl: "",
  googleClientId: "",
  msClientId: "",
  msTenant: "",
  vapidPublicKey: "",
  jitsiDomain: "",
};
try {
  var hint = document.createElement("link");
  hint.rel = "preconnect";
  hint.href = window.__VARNOKE_CONFIG__.supabaseUrl;
  hint.crossOrigin = "anonymous";
  document.head.appendChild(hint);
} catch (e) {}
