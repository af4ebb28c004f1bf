import { Outlet } from '@tanstack/react-router';
import { MotionConfig } from 'motion/react';
import { ForkWatcher } from '../home';
import styles from './appShell.module.css';
import { LaunchScreen } from '../core/shell/launch/launchScreen';
import { UpdateNotice } from '../core/shell/update/updateNotice';

/**
 * The root layout: the routed screen at full window height, the update notice, the fork notice and the
 * launch screen on top. Every animation below follows the system's reduced-motion preference.
 */
export function AppShell() {
  return (
    <MotionConfig reducedMotion="user">
      <div className={styles.screen}>
        <Outlet />
      </div>
      <UpdateNotice />
      <ForkWatcher />
      <LaunchScreen />
    </MotionConfig>
  );
}
