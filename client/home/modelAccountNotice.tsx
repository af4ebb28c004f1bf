import { queryOptions, useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { accountKeys, aiAccounts } from '../core/settings/aiAccounts';
import styles from './homeScreen.module.css';

/**
 * Whether the built-in agent is the default engine and no model account is stored. Kept under the
 * `accounts` key, so that whatever refreshes the stored accounts refreshes this too.
 */
export const modelAccountMissing = queryOptions({
  queryKey: accountKeys.missing(),
  queryFn: async () => {
    const [engine, accounts] = await Promise.all([aiAccounts.getEngine(), aiAccounts.list()]);
    return engine === 'pi' && accounts.length === 0;
  },
});

/** An amber note when the built-in agent has no model account to run on. */
export function ModelAccountNotice() {
  const missing = useQuery(modelAccountMissing);
  if (missing.data !== true) return null;
  return (
    <p className={styles.warning}>
      No model account yet — add an API key in <Link to="/settings">Settings</Link> before running the agent.
    </p>
  );
}
