// Replies of the project operations, with the members the screens read. Anything else the agent service
// sends is its own business and is not typed here.

export type InstallState = 'pending' | 'running' | 'done' | 'failed' | (string & {});

/** Where a project lives in the cloud; present only for cloud projects. */
export interface ProjectCloud {
  readonly provider: string;
  readonly state?: string;
  readonly hostVersion?: string;
  readonly shared?: boolean;
  readonly joined?: boolean;
  readonly manages?: boolean;
}

/** The GitHub repository a project is linked to. */
export interface ProjectGithub {
  readonly owner: string;
  readonly repo: string;
  readonly url: string;
  readonly private: boolean;
  readonly pushedAt?: string | number;
  readonly problem?: string;
}

/** One element of `projects.list`. */
export interface ProjectSummary {
  readonly id: string;
  readonly name: string;
  readonly template: string;
  readonly install: InstallState;
  readonly installError?: string;
  readonly cloud?: ProjectCloud;
}

/** The reply of `projects.get`. */
export interface ProjectRecord extends ProjectSummary {
  readonly github?: ProjectGithub;
  /** Present once the project is published. */
  readonly published?: { readonly url: string };
}

export interface CreatedProject {
  readonly id: string;
}

export interface ProjectFile {
  readonly path: string;
  readonly content: string;
}

export interface PreviewStarted {
  readonly url: string;
}

export interface BuildStatus {
  readonly state: string;
  readonly message?: string;
}

/** The reply of `projects.capture`: the picture and the check text that came with it. */
export interface ProjectCapture {
  readonly image: Blob;
  readonly check: string;
}

export interface FanoutReply {
  readonly arms: readonly { readonly label: string; readonly runId?: string; readonly error?: string }[];
}

export interface ArmChange {
  readonly kind: 'added' | 'removed' | (string & {});
  readonly path: string;
}

/** One element of `projects.arms`. */
export interface ArmRecord {
  readonly id: string;
  readonly label: string;
  readonly engine?: string;
  readonly state?: string;
  readonly costUsd: number;
  readonly checks: boolean | null;
  readonly changes: readonly ArmChange[];
  readonly runId?: string;
  readonly screenshot?: number;
}

export interface AdoptedArm {
  readonly adopted: readonly ArmChange[];
}

/** The reply of `projects.headset`: `lan` is present while network sharing is on. */
export interface HeadsetState {
  readonly lan?: { readonly urls: readonly string[] };
}

export interface HeadsetOpened {
  readonly url: string;
}

/** One element of `projects.history`; the first is the current version. */
export interface ProjectVersion {
  readonly sha: string;
  readonly message: string;
  readonly at: string | number;
  readonly files: number;
  readonly engine?: string;
}

export interface VersionChange {
  readonly kind: string;
  readonly path: string;
}

export interface Restored {
  readonly changed: boolean;
}

export type AssetKind = 'model' | 'image' | 'audio' | 'video' | 'engine';

export interface Asset {
  readonly path: string;
  readonly kind: AssetKind;
  readonly bytes: number;
  readonly what?: string;
}

export interface AssetList {
  readonly assets: readonly Asset[];
  readonly folders: Readonly<Partial<Record<'model' | 'image' | 'audio', string>>>;
}

export interface AddedAsset {
  readonly path: string;
}

/** One picture kept from a project's preview. */
export interface KeptCapture {
  readonly name: string;
  /** When it was taken, ISO-8601. */
  readonly at: string;
  readonly bytes: number;
}

export interface CaptureList {
  readonly captures: readonly KeptCapture[];
}

export interface World {
  readonly name: string;
  readonly own: boolean;
  readonly bytes: number;
  readonly collider: boolean;
  readonly prompt?: string;
}

export interface WorldList {
  readonly worlds: readonly World[];
  readonly maxBytes: number;
  readonly types: readonly string[];
}
