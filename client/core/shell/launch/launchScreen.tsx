import { useQuery } from '@tanstack/react-query';
import { AnimatePresence, motion } from 'motion/react';
import { useEffect, useState } from 'react';
import { Presence } from '../../motion/presence';
import { EASE_OUT } from '../../motion/transitions';
import { markAgentState, markLaunchState } from '../agentState';
import { healthProbe } from '../healthProbe';
import styles from './launchScreen.module.css';
import { ProductMark } from './productMark';

export const NAME_DELAY_S = 0.75;
export const LEAVE_S = 0.45;

// Page-lived: once the launch screen has left, it never shows again while the page lives.
let launchLeft = false;

/**
 * Shown over everything on the first render of the page while the agent service starts: the product
 * mark assembles itself, the name fades in, then a sweeping line and "Starting the agent…". It leaves
 * once the mark has assembled and the readiness probe is no longer pending (answered, or failed every
 * attempt); while the agent has not announced itself the probe waits, and so does the screen.
 */
export function LaunchScreen() {
  const [shown, setShown] = useState(!launchLeft);
  const [assembled, setAssembled] = useState(false);
  const health = useQuery(healthProbe);
  const pending = health.status === 'pending';

  useEffect(() => {
    markAgentState(pending ? 'starting' : health.status === 'success' ? 'ready' : 'failed');
  }, [pending, health.status]);

  useEffect(() => {
    markLaunchState(launchLeft ? 'left' : 'shown');
  }, []);

  useEffect(() => {
    if (assembled && !pending) setShown(false);
  }, [assembled, pending]);

  const left = () => {
    launchLeft = true;
    markLaunchState('left');
  };

  return (
    <AnimatePresence onExitComplete={left}>
      {shown && (
        <motion.div
          key="launch"
          className={styles.launch}
          exit={{ opacity: 0, scale: 1.04, transition: { duration: LEAVE_S, ease: EASE_OUT } }}
        >
          <ProductMark onAssembled={() => setAssembled(true)} />
          <motion.p
            className={styles.name}
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            transition={{ delay: NAME_DELAY_S, duration: 0.4, ease: EASE_OUT }}
          >
            Tessary
          </motion.p>
          <div className={styles.progressArea}>
            <Presence enter="fade">
              {assembled && (
                <div className={styles.progress}>
                  <div className={styles.track} aria-hidden>
                    <div className={styles.sweep} />
                  </div>
                  <p className={styles.status} role="status">
                    Starting the agent…
                  </p>
                </div>
              )}
            </Presence>
          </div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
