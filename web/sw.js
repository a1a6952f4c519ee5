// The game's service worker: keeps the whole build in one cache per build, so an installed game
// starts with no network, and a new build replaces the old cache in one step.
//
// scripts/stamp-web writes the build's version and its file list below when the page is built;
// a new build therefore changes this file's bytes, which is what makes the browser install the
// new worker. Install fetches every file of the build afresh (past the HTTP cache) into the
// cache "tanks-<version>"; activation deletes every older "tanks-" cache and takes over open
// pages. Requests of the page's own folder are answered from the cache first (with the network
// as a fallback, whose answers are kept too); the API and the world clock live outside the
// folder and are never touched.
'use strict';

const BUILD = '@BUILD@';
const FILES = ['@FILES@'];
// An unstamped page (the folder copied by hand) still works, as version "dev".
const BUILD_FILES = FILES[0] === '@' + 'FILES@'
  ? ['./', 'index.html', 'tanks.js', 'tanks.wasm', 'tanks.data', 'manifest.webmanifest',
     'icons/icon-192.png', 'icons/icon-512.png']
  : FILES;
const CACHE = 'tanks-' + (BUILD === '@' + 'BUILD@' ? 'dev' : BUILD);
const SCOPE = new URL(self.registration.scope);

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    await cache.addAll(BUILD_FILES.map((file) => new Request(file, {cache: 'reload'})));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('tanks-') && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== SCOPE.origin || !url.pathname.startsWith(SCOPE.pathname)) return;
  event.respondWith(answer(request, url));
});

async function answer(request, url) {
  const cache = await caches.open(CACHE);
  // The page itself, however it was opened (start_url, a shortcut with a query, a reload).
  const isPage = request.mode === 'navigate' &&
    (url.pathname === SCOPE.pathname || url.pathname === SCOPE.pathname + 'index.html');
  const cached = await cache.match(isPage ? SCOPE.href : request, {ignoreSearch: true});
  if (cached) return cached;
  const response = await fetch(request);
  if (response.ok && response.type === 'basic') await cache.put(request, response.clone());
  return response;
}
