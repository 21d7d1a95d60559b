import { defineConfig } from 'vite';

// Relative asset paths, so the built folder works from any static file server
// and any sub-path; workers as modules. Served here cross-origin isolated, so
// the overlay's render times resolve to microseconds (the page works without).
const headers = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' };
export default defineConfig({
  base: './',
  worker: { format: 'es' },
  build: { target: 'es2022', outDir: 'dist', emptyOutDir: true },
  server: { host: '127.0.0.1', headers },
  preview: { host: '127.0.0.1', headers },
});
