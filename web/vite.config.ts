import { defineConfig } from 'vite';

// Relative asset paths, so the built folder works from any static file server
// and any sub-path; workers as modules.
export default defineConfig({
  base: './',
  worker: { format: 'es' },
  build: { target: 'es2022', outDir: 'dist', emptyOutDir: true },
  server: { host: '127.0.0.1' },
  preview: { host: '127.0.0.1' },
});
