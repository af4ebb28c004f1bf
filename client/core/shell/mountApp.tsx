import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from './appShell';

/** Renders the client into the page's root element. */
export function mountApp(root: HTMLElement): void {
  createRoot(root).render(
    <StrictMode>
      <AppShell />
    </StrictMode>,
  );
}
