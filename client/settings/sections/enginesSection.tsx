import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { Toolchains } from '../../core/agent/api/settingsTypes';
import { openExternal } from '../../core/host/openExternal';
import { enginePages, type EnginePages } from '../../core/host/enginePages';
import { SectionBox, SectionError } from './sectionBox';
import styles from './sections.module.css';

const TOOLCHAINS_FRESH_MS = 30_000;
/** How often the record is read again while the C++ compiler is being installed. */
export const CPP_INSTALL_POLL_MS = 5000;

const MODULE_NAMES: Record<string, string> = {
  android: 'Android (Quest, Android XR)',
  ios: 'iOS',
  visionos: 'visionOS',
  web: 'Web',
  mac: 'macOS',
  windows: 'Windows',
  linux: 'Linux',
};

type UnityEditor = NonNullable<Toolchains['unity']>['editors'][number];
type UnrealCpp = NonNullable<NonNullable<Toolchains['unreal']>['cpp']>;

/** An editor's build modules in words, or that it has none. */
export function modulesText(modules: readonly string[] | undefined): string {
  if (modules === undefined || modules.length === 0) return 'no build modules';
  return modules.map((module) => MODULE_NAMES[module] ?? module).join(', ');
}

/** A Unity 6 editor that cannot build for Quest yet. */
export function needsAndroidModule(editor: UnityEditor): boolean {
  return editor.version.startsWith('6000.') && !(editor.modules ?? []).includes('android');
}

export function xcodeText(xcode: Toolchains['xcode']): string {
  if (xcode === undefined || xcode === null) return 'not found (Macs only): what builds and runs the Apple Vision Pro template';
  const platforms = xcode.visionOS ?? [];
  const version = xcode.version === '' ? 'installed' : xcode.version;
  return platforms.length > 0
    ? `${version}; visionOS: ${platforms.join(', ')}`
    : `${version}; no simulator — add the visionOS platform in Xcode → Settings → Components`;
}

export function unrealReady(unreal: Toolchains['unreal']): boolean {
  return (unreal?.editors ?? []).some((editor) => editor.version.startsWith('5.'));
}

export function unrealText(unreal: Toolchains['unreal']): string {
  const editors = unreal?.editors ?? [];
  if (editors.length === 0) return 'not found: what builds the Unreal Engine XR template';
  return `${editors.map((editor) => editor.version).join(', ')} · builds the level of the Unreal Engine XR template from its script and takes its picture`;
}

export function cppText(cpp: UnrealCpp): string {
  if (cpp.ready === true) return `${cpp.found ?? ''} · compiles a project's C++ before its level is built`;
  const found = cpp.found !== undefined && cpp.found !== '' ? ` (found ${cpp.found})` : '';
  return `needed only by projects with C++: ${cpp.needs ?? ''}${found}`;
}

function Badge({ ready }: { ready: boolean }) {
  return <span className={ready ? styles.ready : styles.tag}>{ready ? 'ready' : 'missing'}</span>;
}

function PageButton({ page, children }: { page: keyof EnginePages; children: string }) {
  return (
    <button type="button" className={styles.button} onClick={() => void openExternal(enginePages()[page])}>
      {children}
    </button>
  );
}

/** The engines on this computer that the native templates build with, and the C++ compiler's install. */
export function EnginesSection() {
  const queryClient = useQueryClient();
  const read = useQuery({
    queryKey: agentKeys.toolchains(),
    queryFn: () => agentApi.toolchains(),
    staleTime: TOOLCHAINS_FRESH_MS,
    refetchInterval: (query) => (query.state.data?.cppInstall?.state === 'working' ? CPP_INSTALL_POLL_MS : false),
  });
  const install = useMutation({
    mutationFn: () => agentApi.installUnrealCpp(),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: agentKeys.toolchains() }),
  });
  const toolchains = read.data;
  return (
    <SectionBox
      heading="Native engines"
      explanation="The Unity templates (Quest, Android XR, XREAL), the Apple Vision Pro template and the Unreal Engine template make native headset apps with an engine on this computer. Web templates need none of this. Tessary uses your own Unity, Xcode and Unreal Engine and never signs in to anything."
    >
      <div className={styles.row}>
        <span className={styles.label}>Unity</span>
        <button type="button" className={styles.button} disabled={read.isFetching} onClick={() => void read.refetch()}>
          Look again
        </button>
      </div>
      {read.isPending ? (
        <p className={styles.dim}>…</p>
      ) : toolchains?.unity === undefined ? (
        <SectionError>{read.isError && read.error.message !== '' ? read.error.message : 'Could not ask the agent.'}</SectionError>
      ) : (
        <Engines
          toolchains={toolchains}
          unity={toolchains.unity}
          installing={install.isPending}
          onInstall={() => install.mutate()}
          installError={install.isError ? install.error.message : null}
        />
      )}
    </SectionBox>
  );
}

function Engines({
  toolchains,
  unity,
  installing,
  onInstall,
  installError,
}: {
  toolchains: Toolchains;
  unity: NonNullable<Toolchains['unity']>;
  installing: boolean;
  onInstall(): void;
  installError: string | null;
}) {
  const cliReady = unity.cli !== undefined && unity.cli !== '';
  const { xcode, unreal, cppInstall } = toolchains;
  const cpp = unreal?.cpp;
  return (
    <>
      <div className={styles.column}>
        <div className={styles.row}>
          <span>Unity CLI</span>
          <Badge ready={cliReady} />
        </div>
        {cliReady ? (
          <p className={styles.dim}>{`${unity.cliVersion ?? ''} · what Tessary uses to compile a project and render frames of play mode`}</p>
        ) : (
          <div className={styles.row}>
            <span className={styles.dim}>needed to compile and look at a Unity project</span>
            <PageButton page="unityCli">Get the Unity CLI</PageButton>
          </div>
        )}
      </div>
      <div className={styles.column}>
        <div className={styles.row}>
          <span>Unity Editors</span>
          <Badge ready={unity.editors.length > 0} />
          {unity.editors.length === 0 && <PageButton page="unityHub">Get Unity Hub</PageButton>}
        </div>
        {unity.editors.length > 0 && (
          <ul className={styles.list} aria-label="Unity Editors">
            {unity.editors.map((editor) => (
              <li key={editor.version} className={styles.item}>
                <span className={styles.mono}>{editor.version}</span> <span className={styles.dim}>{modulesText(editor.modules)}</span>
                {needsAndroidModule(editor) && <p className={styles.text}>Add the Android module in Unity Hub to build for Quest.</p>}
              </li>
            ))}
          </ul>
        )}
        <p className={styles.dim}>Unity 6 is needed. A project uses the Editor whose version it names, else the newest one of the same major version.</p>
      </div>
      <div className={styles.column}>
        <span className={styles.label}>Xcode</span>
        <div className={styles.row}>
          <span>Xcode and the visionOS Simulator</span>
          <Badge ready={(xcode?.visionOS ?? []).length > 0} />
        </div>
        <p className={styles.dim}>{xcodeText(xcode)}</p>
      </div>
      <div className={styles.column}>
        <span className={styles.label}>Unreal Engine</span>
        <div className={styles.row}>
          <span>Unreal Engine 5</span>
          <Badge ready={unrealReady(unreal)} />
        </div>
        <p className={styles.dim}>{unrealText(unreal)}</p>
        {cpp !== undefined && (
          <>
            <div className={styles.row}>
              <span>C++ compiler</span>
              <Badge ready={cpp.ready === true} />
              {cpp.ready !== true && cpp.install !== undefined && cpp.install !== '' && (
                <button type="button" className={styles.button} disabled={installing || cppInstall?.state === 'working'} onClick={onInstall}>
                  {cpp.install === 'app-store' ? 'Get Xcode from the App Store' : 'Install Visual Studio with the C++ tools'}
                </button>
              )}
            </div>
            <p className={styles.dim}>{cppText(cpp)}</p>
          </>
        )}
        {cppInstall?.message !== undefined && cppInstall.message !== '' && (
          <p className={cppInstall.state === 'failed' ? styles.warning : styles.text}>{cppInstall.message}</p>
        )}
        <SectionError>{installError}</SectionError>
        <p className={styles.dim}>
          A project starts as content and Python and needs no compiler; the agent adds C++ only when a Blueprint cannot do the job. On a Mac, drawing needs the Metal Toolchain of Xcode (Xcode → Settings → Components).
        </p>
      </div>
    </>
  );
}
