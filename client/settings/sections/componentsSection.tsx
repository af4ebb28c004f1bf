import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { Components } from '../../core/agent/api/settingsTypes';
import { browserDownloading, componentsQuery, downloadProgress } from '../../core/agent/componentsRead';
import { Disclosure } from '../../core/motion/disclosure';
import { browserText, runtimeReady, runtimeText } from './componentsText';
import { SectionBox, SectionError } from './sectionBox';
import styles from './sections.module.css';

type ComponentSettings = Components['settings'];

/** What runs projects and what checks that their scenes load, and the choice of the user's own. */
export function ComponentsSection() {
  const queryClient = useQueryClient();
  const read = useQuery(componentsQuery());
  // Both replies are the whole record as it is now; storing them spares a read and shows a started
  // download at once (and starts the polling that follows it).
  const store = (reply: Components) => queryClient.setQueryData(agentKeys.components(), reply);
  const change = useMutation({
    mutationFn: (settings: Partial<ComponentSettings>) => agentApi.components.set({ settings }),
    onSuccess: store,
  });
  const install = useMutation({ mutationFn: () => agentApi.components.installBrowser(), onSuccess: store });
  const components = read.data;
  return (
    <SectionBox heading="Components" explanation="Everything a project needs comes with Tessary. There is nothing to install first.">
      {components === undefined ? (
        !read.isError && <p className={styles.dim}>…</p>
      ) : (
        <>
          <div className={styles.column}>
            <span className={styles.label}>Runs your projects</span>
            <div className={styles.row}>
              <span>{runtimeText(components.runtime)}</span>
              {runtimeReady(components.runtime) && <span className={styles.ready}>ready</span>}
            </div>
          </div>
          <div className={styles.column}>
            <span className={styles.label}>Checks that scenes load</span>
            <BrowserState components={components} installing={install.isPending} onInstall={() => install.mutate()} />
          </div>
          <Disclosure summary="Advanced: use your own Node.js or browser">
            <AdvancedChoices
              components={components}
              busy={change.isPending}
              onChange={(settings) => change.mutate(settings)}
            />
          </Disclosure>
        </>
      )}
      <SectionError>{read.isError ? read.error.message : null}</SectionError>
      <SectionError>{change.isError ? change.error.message : install.isError ? install.error.message : null}</SectionError>
    </SectionBox>
  );
}

function BrowserState({
  components,
  installing,
  onInstall,
}: {
  components: Components;
  installing: boolean;
  onInstall(): void;
}) {
  const { browser } = components;
  if (browser.path) {
    return (
      <div className={styles.row}>
        <span>{browserText(browser)}</span>
        <span className={styles.ready}>ready</span>
      </div>
    );
  }
  if (browser.download !== undefined && browserDownloading(components)) {
    return <p className={styles.text}>Downloading a browser from Google. {downloadProgress(browser.download)}</p>;
  }
  const failed = browser.download?.status === 'failed';
  return (
    <div className={styles.row}>
      <span>{failed ? `The download failed: ${browser.download?.error ?? ''}` : 'No browser yet'}</span>
      <button type="button" className={styles.button} disabled={installing} onClick={onInstall}>
        {failed ? 'Try again' : 'Download'}
      </button>
    </div>
  );
}

function AdvancedChoices({
  components,
  busy,
  onChange,
}: {
  components: Components;
  busy: boolean;
  onChange(settings: Partial<ComponentSettings>): void;
}) {
  const { runtime, browser, settings } = components;
  const [typedPath, setTypedPath] = useState('');
  const stored = settings.browserPath ?? '';
  return (
    <div className={styles.column}>
      <fieldset className={styles.fieldset}>
        <legend className={styles.label}>What runs your projects</legend>
        <label className={styles.choice}>
          <input
            type="radio"
            name="runtime"
            checked={settings.runtime === 'builtin'}
            disabled={busy}
            onChange={() => onChange({ runtime: 'builtin' })}
          />
          <span>
            Built into Tessary
            {runtime.builtin && ` (${runtime.builtin}, also answers to node, npm and npx)`}
          </span>
        </label>
        <label className={styles.choice}>
          <input
            type="radio"
            name="runtime"
            checked={settings.runtime === 'system'}
            disabled={busy || runtime.system === null}
            onChange={() => onChange({ runtime: 'system' })}
          />
          <span>Node.js on this computer {runtime.system === null ? '(none found)' : `(${runtime.system})`}</span>
        </label>
        {settings.runtime === 'system' && runtime.active === 'builtin' && (
          <p className={styles.dim}>Node.js is no longer found on this computer, so the built-in one is used.</p>
        )}
      </fieldset>
      <fieldset className={styles.fieldset}>
        <legend className={styles.label}>What checks that scenes load</legend>
        <label className={styles.choice}>
          <input
            type="radio"
            name="browser"
            checked={settings.browser === 'auto'}
            disabled={busy}
            onChange={() => onChange({ browser: 'auto' })}
          />
          <span>Chrome, Edge, Chromium or Brave on this computer; otherwise one downloaded by Tessary</span>
        </label>
        <label className={styles.choice}>
          <input
            type="radio"
            name="browser"
            checked={settings.browser === 'own'}
            disabled={busy}
            onChange={() => onChange({ browser: 'own' })}
          />
          <span>A Chromium-based browser I choose</span>
        </label>
        {settings.browser === 'own' && (
          <>
            <div className={styles.row}>
              <input
                className={`${styles.input} ${styles.grow}`}
                aria-label="Browser program"
                placeholder="Full path to the browser program"
                defaultValue={stored}
                onChange={(event) => setTypedPath(event.target.value)}
              />
              <button
                type="button"
                className={styles.button}
                disabled={busy}
                onClick={() => onChange({ browserPath: typedPath.trim() !== '' ? typedPath.trim() : stored })}
              >
                Use
              </button>
            </div>
            {stored !== '' && browser.source !== 'own' && <p className={styles.error}>Not found there</p>}
          </>
        )}
      </fieldset>
    </div>
  );
}
