// The hostile message body of the reading tests, shared by the browser tests
// and the GTK reader suite. Whatever part of it runs pushes its name onto
// `top.__pwned`; every remote item names both watched servers.

export const MARK = "Hostile body marker text";

const ran = (name) => `top.__pwned.push('${name}')`;

/** The hostile body for a loopback HTTPS server and a plain HTTP one. */
export function hostileBody(httpsPort, httpPort) {
  const H = `https://127.0.0.1:${httpsPort}`;
  const P = `http://127.0.0.1:${httpPort}`;
  const both = (path, f) => f(`${H}${path}`) + f(`${P}${path}`);
  return [
    `<p id="mark">${MARK}</p>`,
    `<script>${ran("script")}</script>`,
    both("/s.js", (u) => `<script src="${u}"></script>`),
    `<script src="/assets/index.js"></script><script src="./main.js"></script>`,
    `<img src="x:" onerror="${ran("img onerror")}">`,
    `<body onload="${ran("body onload")}">`,
    `<svg onload="${ran("svg onload")}"><circle r="5"/></svg>`,
    `<a id="js" href="javascript:${ran("javascript link")}">a javascript link</a>`,
    both("/submit", (u) => `<form action="${u}" method="post"><input name="q" value="1"><button type="submit">Send ${u.slice(0, 5)}</button></form>`),
    `<a id="self" href="/index.html" target="_self">the app</a>`,
    `<base href="${H}/">`,
    `<img src="relative.png">`,
    `<iframe srcdoc="<script>${ran("iframe srcdoc")}</script><img src='${H}/nested.png'>"></iframe>`,
    both("/frame", (u) => `<iframe src="${u}"></iframe>`),
    both("/object", (u) => `<object data="${u}"></object><embed src="${u}">`),
    both("/sheet.css", (u) => `<link rel="stylesheet" href="${u}">`),
    `<style>@import url("${H}/import.css"); @import "${P}/import.css";`,
    `@font-face { font-family: remote; src: url(${H}/f.woff) } @font-face { font-family: remote2; src: url(${P}/f.woff) }`,
    `p { font-family: remote, remote2 } .bg { background: url(${P}/bg.png) }</style>`,
    `<div class="bg" style="background: url('${H}/bg.png')">with a background</div>`,
    `<img srcset="${H}/s1.png 1x, ${P}/s2.png 2x">`,
    both("/direct.png", (u) => `<img src="${u}">`),
  ].join("\n");
}

/** Meta refreshes, one per document: to a remote page, a plain one, the app's own page, a data: page. */
export function refreshTargets(httpsPort, httpPort) {
  return [
    ["a remote page", `https://127.0.0.1:${httpsPort}/refresh`],
    ["a plain remote page", `http://127.0.0.1:${httpPort}/refresh`],
    ["the app's page", "/index.html"],
    ["a data: page", `data:text/html,<script>${ran("data refresh")}</script>`],
  ];
}

/** A body that is only a meta refresh to `to`, and the marker. */
export function refreshBody(to) {
  return `<meta http-equiv="refresh" content="0;url=${to}"><p>${MARK}</p>`;
}
