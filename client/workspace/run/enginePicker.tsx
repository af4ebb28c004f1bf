import { Link } from '@tanstack/react-router';
import { memo, useState } from 'react';
import type { AccountsView } from '../../core/settings/aiAccounts';
import { isApiKeyAccount } from '../../core/settings/aiAccounts';
import { decodeChoice, encodeChoice, projectEngineStore, type EngineChoice } from '../../core/settings/projectEngineStore';
import { accountLabel, chooseEngine, defaultChoice, describeChoice, runsOnApiKey } from './chooseEngine';
import styles from './runPanel.module.css';

const LOCAL_ONLY = ' (stays on this computer)';

const sameChoice = (a: EngineChoice | null, b: EngineChoice | null) => encodeChoice(a) === encodeChoice(b);

/**
 * "AI": which engine and account runs this project, with the notes a cloud project needs. Renders again only
 * when its inputs change, not with every event of a run.
 */
export const EnginePicker = memo(function EnginePicker({
  projectId,
  accounts,
  inCloud,
  disabled,
}: {
  projectId: string;
  accounts: AccountsView;
  inCloud: boolean;
  disabled: boolean;
}) {
  const [stored, setStored] = useState(() => projectEngineStore.get(projectId));
  const list = accounts.list;
  const answer = chooseEngine({ projectChoice: stored, defaultEngine: accounts.engine, activeAccountId: accounts.active, accounts: list, inCloud });
  const local = chooseEngine({ projectChoice: null, defaultEngine: accounts.engine, activeAccountId: accounts.active, accounts: list, inCloud: false });
  const fallback = defaultChoice(accounts.engine, accounts.active);
  const selected = answer.origin === 'cloud' ? encodeChoice(answer.choice) : encodeChoice(stored);
  const hasApiKeyAccount = list.some(isApiKeyAccount);
  const onApiKey = runsOnApiKey(answer.choice, list);

  return (
    <div className={styles.picker}>
      <label className={styles.pickerRow} title="Which AI runs this project. The default is set in Settings → AI for the agent.">
        AI
        <select
          className={styles.select}
          value={selected}
          disabled={disabled}
          onChange={(event) => {
            const choice = decodeChoice(event.target.value);
            projectEngineStore.set(projectId, choice);
            setStored(choice);
          }}
        >
          <option value="" disabled={inCloud && !runsOnApiKey(fallback, list)}>
            Default: {describeChoice(local.choice, list, accounts.engineModels)}
          </option>
          {list.map((account) => {
            const blocked = inCloud && !isApiKeyAccount(account);
            return (
              <option key={account.id} value={`pi:${account.id}`} disabled={blocked}>
                Tessary agent · {accountLabel(account)}
                {blocked ? LOCAL_ONLY : ''}
              </option>
            );
          })}
          <option value="claude-code" disabled={inCloud}>
            Claude Code{LOCAL_ONLY}
          </option>
          <option value="codex" disabled={inCloud}>
            Codex CLI{LOCAL_ONLY}
          </option>
        </select>
      </label>
      {answer.origin === 'cloud' && !sameChoice(answer.choice, stored) && (
        <div className={styles.blue}>
          This project is in the cloud, so it runs with {describeChoice(answer.choice, list, accounts.engineModels)}. A subscription sign-in
          stays on this computer.
        </div>
      )}
      {inCloud && !onApiKey && (
        <div className={styles.amber}>
          {hasApiKeyAccount ? (
            'Choose an API key account above: a subscription sign-in cannot run a cloud project.'
          ) : (
            <>
              A cloud project needs an API key account. <Link to="/settings">Add one in Settings</Link>, or move the project back to this
              computer.
            </>
          )}
        </div>
      )}
    </div>
  );
});
