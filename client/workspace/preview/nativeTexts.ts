import type { Toolchains } from '../../core/agent/api/settingsTypes';
import type { EnginePages } from '../../core/host/enginePages';

/** The engines whose projects get the native preview. */
export type NativeKind = 'unity' | 'unreal' | 'visionos';

export interface NativeTexts {
  readonly label: string;
  readonly labelTip: string;
  /** The engine's editor, as in "Open in {editor}". */
  readonly editor: string;
  readonly pictureButton: string;
  /** The picture button while the first picture is made. */
  readonly firstPicture: string;
  /** The status while the first picture is made. */
  readonly slowNotice: string;
  /** Ends "The project is being built for the first time…". */
  readonly firstBuildClause: string;
  readonly pictureDescription: string;
  readonly hint: string;
  /** Only Android headsets get a built app. */
  readonly buildsForHeadset: boolean;
}

export const NATIVE_TEXTS: Readonly<Record<NativeKind, NativeTexts>> = {
  unity: {
    label: 'Unity',
    labelTip: 'A frame of play mode from a Unity Editor that runs without a window',
    editor: 'Unity',
    pictureButton: 'Capture a frame',
    firstPicture: 'Starting the Editor…',
    slowNotice: 'The first frame takes a few minutes: the Editor opens the project and compiles it.',
    firstBuildClause: ' (Unity opens it and compiles it)',
    pictureDescription: "The main camera's view in play mode",
    hint:
      'Capture a frame to see the scene as the main camera sees it in play mode, in a simulated workshop that stands ' +
      'in for your room. The agent uses the same check after every change.',
    buildsForHeadset: true,
  },
  visionos: {
    label: 'Vision Pro',
    labelTip: "The visionOS Simulator's screen",
    editor: 'Xcode',
    pictureButton: 'Run in the simulator',
    firstPicture: 'Building…',
    slowNotice: 'The first build takes a minute.',
    firstBuildClause: ' (Xcode builds it)',
    pictureDescription: 'The app in the visionOS Simulator',
    hint: 'Run the app to see its window and its space in the visionOS Simulator. The agent uses the same check after every change.',
    buildsForHeadset: false,
  },
  unreal: {
    label: 'Unreal',
    labelTip: "A screenshot of the game, from where the person's eyes start",
    editor: 'Unreal Engine',
    pictureButton: 'Take a picture',
    firstPicture: 'Building the level…',
    slowNotice:
      'The first picture on a computer takes many minutes while Unreal prepares its shaders; later ones are quick. A game ' +
      'window opens for a moment.',
    firstBuildClause: ' (Unreal builds the level from its script)',
    pictureDescription: "The game, from where the person's eyes start",
    hint:
      "Take a picture to see the level as the game shows it from where the person's eyes start. The agent uses the same " +
      'check after every change.',
    buildsForHeadset: true,
  },
};

/** A text with at most one link in it: what comes before, the link, what comes after. */
export interface MissingToolchain {
  readonly before: string;
  readonly link?: { readonly text: string; readonly address: string };
  readonly after: string;
}

/** What is missing for the kind's preview, or null when its toolchain is there. */
export function missingToolchain(kind: NativeKind, toolchains: Toolchains, pages: EnginePages): MissingToolchain | null {
  switch (kind) {
    case 'unity': {
      if ((toolchains.unity?.editors.length ?? 0) === 0) {
        return {
          before: 'No Unity Editor was found on this computer. Install Unity 6 with ',
          link: { text: 'Unity Hub', address: pages.unityHub },
          after: ' (with the Android module for headsets); Tessary finds it by itself.',
        };
      }
      if (!toolchains.unity?.cli) {
        return {
          before: 'The Unity CLI is not installed. It is what lets Tessary render frames and check the project; ',
          link: { text: 'get the Unity CLI', address: pages.unityCli },
          after: '.',
        };
      }
      return null;
    }
    case 'visionos': {
      if (!toolchains.xcode) {
        return {
          before: 'Xcode was not found on this Mac. Install it from the App Store and open it once; Tessary finds it by itself.',
          after: '',
        };
      }
      if ((toolchains.xcode.visionOS?.length ?? 0) === 0) {
        return {
          before: 'Xcode has no visionOS simulator yet. In Xcode: Settings → Components, add the visionOS platform.',
          after: '',
        };
      }
      return null;
    }
    case 'unreal': {
      if (toolchains.unreal?.editors.some((editor) => editor.version.startsWith('5.')) === true) return null;
      return {
        before: 'Unreal Engine 5 was not found on this computer. ',
        link: { text: 'Get it with the Epic Games Launcher', address: pages.unreal },
        after: '; Tessary finds it by itself.',
      };
    }
  }
}

/** The check text that came with a picture, as the status shows it. */
export function checkStatus(check: string): { readonly text: string; readonly failed: boolean } | null {
  if (check.startsWith('ok')) return { text: check.replace(/^ok: /, ''), failed: false };
  if (check.startsWith('failed')) return { text: check.replace(/^failed: /, ''), failed: true };
  return check === '' ? null : { text: check, failed: false };
}
