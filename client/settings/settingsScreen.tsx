import { Link, useSearch } from '@tanstack/react-router';
import { ArrowLeft } from 'lucide-react';
import { motion } from 'motion/react';
import type { ReactNode } from 'react';
import { isInsideHost } from '../core/host/hostBridge';
import { SelectionMarker } from '../core/motion/selectionMarker';
import { Swap } from '../core/motion/swap';
import { EASE_OUT, FADE_IN_S, hiddenState, shownState } from '../core/motion/transitions';
import { AccountSection } from './sections/accountSection';
import { AiSection } from './sections/aiSection';
import { BudgetSection } from './sections/budgetSection';
import { ComponentsSection } from './sections/componentsSection';
import { EnginesSection } from './sections/enginesSection';
import { FastModeSection } from './sections/fastModeSection';
import { LaterSection } from './sections/laterSection';
import { MemorySection } from './sections/memorySection';
import { ProfileHandleForm } from './sections/profileHandleForm';
import { ProjectsFolderSection } from './sections/projectsFolderSection';
import { SystemOneSection } from './sections/systemOneSection';
import { TelemetrySection } from './sections/telemetrySection';
import { UpdatesSection } from './sections/updatesSection';
import { UsageSection } from './sections/usageSection';
import { chooseSection, listedGroups, type SectionRow } from './settingsSections';
import styles from './settingsScreen.module.css';

/** Each section's content; a section whose feature comes later shows its label and says so. */
function sectionContent(row: SectionRow): ReactNode {
  switch (row.key) {
    case 'account':
      return <AccountSection profileForm={<ProfileHandleForm />} />;
    case 'ai':
      return <AiSection />;
    case 'system-one':
      return <SystemOneSection />;
    case 'fast':
      return <FastModeSection />;
    case 'budget':
      return <BudgetSection />;
    case 'memory':
      return <MemorySection />;
    case 'projects':
      return <ProjectsFolderSection />;
    case 'components':
      return <ComponentsSection />;
    case 'engines':
      return <EnginesSection />;
    case 'updates':
      return <UpdatesSection />;
    case 'usage':
      return <UsageSection />;
    case 'telemetry':
      return <TelemetrySection />;
    default:
      return <LaterSection heading={row.label} />;
  }
}

/**
 * The route `/settings`: the grouped sections on the left, the one named by the search value `section`
 * on the right (the first listed one when it names none).
 */
export function SettingsScreen() {
  const { section } = useSearch({ from: '/settings' });
  const context = { insideHost: isInsideHost() };
  const chosen = chooseSection(section, context);
  return (
    <motion.main
      className={styles.screen}
      initial={hiddenState('rise')}
      animate={{ ...shownState('rise'), transition: { duration: FADE_IN_S, ease: EASE_OUT } }}
    >
      <nav className={styles.nav} aria-label="Settings">
        <Link to="/" className={styles.back} activeOptions={{ exact: true }}>
          <ArrowLeft size={16} aria-hidden />
          <h1 className={styles.title}>Settings</h1>
        </Link>
        {listedGroups(context).map((group) => (
          <div key={group.title} className={styles.group}>
            <p className={styles.groupTitle}>{group.title}</p>
            <ul className={styles.links}>
              {group.sections.map((row) => {
                const selected = row.key === chosen.key;
                return (
                  <li key={row.key}>
                    <Link
                      to="/settings"
                      search={{ section: row.key }}
                      className={selected ? `${styles.link} ${styles.selected}` : styles.link}
                      aria-current={selected ? 'page' : undefined}
                      data-section={row.key}
                    >
                      {selected && <SelectionMarker group="settings-nav" />}
                      <span className={styles.label}>{row.label}</span>
                    </Link>
                  </li>
                );
              })}
            </ul>
          </div>
        ))}
      </nav>
      <div className={styles.content}>
        <Swap id={chosen.key}>{sectionContent(chosen)}</Swap>
      </div>
    </motion.main>
  );
}
