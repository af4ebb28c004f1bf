import { useState } from 'react';
import { openExternal } from '../../core/host/openExternal';
import { siteAddress } from '../../core/hosted/hostedAddress';
import { fastModeSetting } from '../../core/settings/fastModeSetting';
import { SectionBox, SectionError } from './sectionBox';
import styles from './sections.module.css';

/** The switch for the hosted service's fast editing and searching; it acts only while signed in. */
export function FastModeSection() {
  const [on, setOn] = useState(() => fastModeSetting.get());
  const [openError, setOpenError] = useState<string | null>(null);
  return (
    <SectionBox
      heading="Fast mode"
      explanation="The agent changes large files without rewriting them, finds code by what it does, and reads long build output in short form."
    >
      <div className={styles.row}>
        <button
          type="button"
          className={styles.button}
          onClick={() => {
            setOpenError(null);
            openExternal(`${siteAddress()}/docs/fast-mode`).catch((error: unknown) =>
              setOpenError(error instanceof Error ? error.message : String(error)),
            );
          }}
        >
          How it works
        </button>
      </div>
      <label className={styles.choice}>
        <input
          type="checkbox"
          checked={on}
          onChange={(event) => {
            fastModeSetting.set(event.target.checked);
            setOn(fastModeSetting.get());
          }}
        />
        <span>Use Fast mode</span>
      </label>
      <SectionError>{openError}</SectionError>
    </SectionBox>
  );
}
