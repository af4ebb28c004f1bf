import { useMutation, useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { ArrowLeft } from 'lucide-react';
import { Group, Panel, Separator } from 'react-resizable-panels';
import { agentApi } from '../core/agent/api/agentApi';
import { Presence } from '../core/motion/presence';
import { Swap } from '../core/motion/swap';
import { AgentTab } from './agentTab';
import { ArmsPanel } from './compare/armsPanel';
import { useRunController, useRunRunning } from './run/useRunController';
import { EditorPane } from './editor/editorPane';
import { FilesTab } from './files/filesTab';
import { AssetsTab } from './assets/assetsTab';
import { CaptureControl } from './captures/captureControl';
import { HeadsetControl } from './preview/headsetControl';
import { CapturesTab } from './captures/capturesTab';
import { costLine } from './header/costLine';
import { PackagesStatus } from './header/packagesStatus';
import { ViewSwitcher } from './header/viewSwitcher';
import { HistoryControl } from './history/historyControl';
import { LivePreview } from './preview/livePreview';
import { NativePreview } from './preview/nativePreview';
import { SkillsTab } from './skills/skillsTab';
import { WorldsControl } from './worlds/worldsControl';
import { filesQuery, isInstalling, nativeKind, projectQuery, usageQuery } from './workspaceQueries';
import { useWorkspaceState, useWorkspaceWiring, type AgentTabName, type SideTab } from './workspaceState';
import styles from './workspacePage.module.css';

const SIDE_TABS: { tab: SideTab; label: string }[] = [
  { tab: 'files', label: 'Files' },
  { tab: 'assets', label: 'Assets' },
  { tab: 'captures', label: 'Captures' },
];

const AGENT_TABS: { tab: AgentTabName; label: string }[] = [
  { tab: 'agent', label: 'Agent' },
  { tab: 'skills', label: 'Skills' },
];

/** One project's workspace: header, then project content, code and the agent in three resizable columns. */
export function WorkspacePage({ projectId }: { projectId: string }) {
  const state = useWorkspaceState(projectId);
  const project = useQuery(projectQuery(projectId)).data;
  const files = useQuery(filesQuery(projectId)).data;
  const usage = useQuery(usageQuery(projectId)).data;
  const installing = isInstalling(project);
  const wiring = useWorkspaceWiring(state, installing, project?.cloud !== undefined);
  const runController = useRunController(projectId, wiring.fileWritten);
  const runRunning = useRunRunning(runController);
  const engine = nativeKind(project);
  const native = engine !== null;

  const preview = useMutation({
    mutationFn: (_then: 'split' | 'preview') => agentApi.projects.startPreview(projectId),
    onSuccess: (started, then) => {
      state.previewStarted(started.url);
      state.setView(then);
    },
  });

  const cost = costLine(usage);
  const sideTab = state.sideTab === 'captures' && project === undefined ? 'files' : state.sideTab;
  const previewShown = (state.view === 'split' || state.view === 'preview') && (native || state.previewAddress !== null);
  const middle = state.view === 'compare' ? 'compare' : previewShown ? 'preview' : 'code';

  return (
    <div className={styles.page}>
      <header className={styles.header}>
        <Link to="/" className={styles.back} aria-label="Back to projects">
          <ArrowLeft size={16} />
        </Link>
        <h1 className={styles.name}>{project?.name ?? '…'}</h1>
        <WorldsControl projectId={projectId} runRunning={runRunning} onUse={(prompt) => void runController.start(prompt, null)} />
        <HistoryControl projectId={projectId} runRunning={runRunning} onRestored={state.filesReplaced} />
        <PackagesStatus projectId={projectId} project={project} />
        {cost !== null && (
          <span className={styles.cost} title="Cost of every run in this project">
            {cost}
          </span>
        )}
        <span className={styles.spacer} />
        <ViewSwitcher
          view={state.view}
          installing={installing}
          starting={preview.isPending}
          previewReady={native || state.previewAddress !== null}
          onView={state.setView}
          onStartPreview={(then) => preview.mutate(then)}
        />
      </header>
      <Presence>
        {preview.isError && (
          <div className={styles.strip} role="alert">
            {preview.error.message}
          </div>
        )}
      </Presence>
      <Group orientation="horizontal" className={styles.columns}>
        <Panel defaultSize="18%" minSize="12%" className={styles.column}>
          <div className={styles.tabs} role="tablist" aria-label="Project content">
            {SIDE_TABS.map(({ tab, label }) => (
              <button
                key={tab}
                type="button"
                role="tab"
                aria-selected={state.sideTab === tab}
                className={styles.tab}
                onClick={() => state.setSideTab(tab)}
              >
                {label}
              </button>
            ))}
          </div>
          <div className={styles.columnBody}>
            {sideTab === 'assets' ? (
              <AssetsTab projectId={projectId} />
            ) : sideTab === 'captures' && project !== undefined ? (
              <CapturesTab projectId={projectId} projectName={project.name} publishedUrl={project.published?.url} />
            ) : (
              <FilesTab state={state} files={files} />
            )}
          </div>
        </Panel>
        <Separator className={styles.handle} />
        <Panel defaultSize="52%" minSize="30%" className={styles.column}>
          <Swap id={middle} className={styles.middle}>
            {middle === 'code' && <EditorPane state={state} files={files} />}
            {middle === 'preview' && (
              <Group orientation="vertical" className={styles.middle}>
                {state.view === 'split' && (
                  <>
                    <Panel defaultSize="50%" minSize="20%">
                      <EditorPane state={state} files={files} />
                    </Panel>
                    <Separator className={styles.handle} />
                  </>
                )}
                <Panel defaultSize="50%" minSize="20%">
                  {engine !== null ? (
                    <NativePreview projectId={projectId} kind={engine} installing={installing} />
                  ) : state.previewAddress === null ? (
                    <div
                      key={state.previewGeneration}
                      className={styles.previewArea}
                      data-preview={state.previewAddress ?? ''}
                    />
                  ) : (
                    <LivePreview
                      key={state.previewGeneration}
                      projectId={projectId}
                      address={state.previewAddress}
                      files={files}
                      sceneOpen={state.sceneOpen}
                      onSceneOpen={state.setSceneOpen}
                      pickedObject={state.pickedObject}
                      onPick={state.pickObject}
                      cursor={state.editorCursor}
                      capture={(channel) => (
                        <CaptureControl
                          channel={channel}
                          projectId={projectId}
                          projectName={project?.name ?? ''}
                          publishedUrl={project?.published?.url}
                        />
                      )}
                      headset={() => <HeadsetControl projectId={projectId} />}
                    />
                  )}
                </Panel>
              </Group>
            )}
            {middle === 'compare' && (
              <ArmsPanel
                projectId={projectId}
                request={state.compareRequest}
                onOpenRun={(runId) => void runController.open(runId).catch(() => undefined)}
                onAdopted={state.armAdopted}
              />
            )}
          </Swap>
        </Panel>
        <Separator className={styles.handle} />
        <Panel defaultSize="30%" minSize="20%" className={styles.column}>
          <div className={styles.tabs} role="tablist" aria-label="Agent">
            {AGENT_TABS.map(({ tab, label }) => (
              <button
                key={tab}
                type="button"
                role="tab"
                aria-selected={state.agentTab === tab}
                className={styles.tab}
                onClick={() => state.setAgentTab(tab)}
              >
                {label}
              </button>
            ))}
          </div>
          <div className={styles.columnBody} hidden={state.agentTab !== 'agent'}>
            <AgentTab wiring={wiring} controller={runController} />
          </div>
          {state.agentTab === 'skills' && (
            <div className={styles.columnBody}>
              <SkillsTab projectId={projectId} />
            </div>
          )}
        </Panel>
      </Group>
    </div>
  );
}
