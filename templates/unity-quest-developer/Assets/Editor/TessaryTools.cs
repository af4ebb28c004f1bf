using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using UnityEditor;
using UnityEditor.Build.Reporting;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Tessary.EditorTools
{
    /// <summary>
    /// What Tessary runs in a windowless Editor to check the project and to build it.
    ///
    /// CaptureFrame opens the first scene of the build, plays it for a number of frames in the simulated
    /// workshop (WorkshopStandIn), renders the main camera into a PNG and writes one line saying whether play
    /// mode ran cleanly. BuildAndroid builds the APK. Both take their paths from the command line
    /// (-tessaryOutput, -tessaryCheck) and end the Editor with 0 on success, 1 otherwise.
    ///
    /// Keep the names: Tessary calls Tessary.EditorTools.TessaryTools.CaptureFrame and .BuildAndroid.
    /// </summary>
    [InitializeOnLoad]
    public static class TessaryTools
    {
        const int FramesToPlay = 60;
        const int Width = 1280;
        const int Height = 720;
        // Play mode that has not reached its frames by then has hung; the Editor is ended with a failure.
        const double PlayTimeoutSeconds = 300;

        // Entering play mode reloads the scripts, which clears static fields: what the capture needs survives
        // in SessionState, and the static constructor below picks the capture up again after the reload.
        const string CapturingKey = "Tessary.Capture.Active";
        const string OutputKey = "Tessary.Capture.Output";
        const string CheckKey = "Tessary.Capture.Check";
        const string StartedKey = "Tessary.Capture.Started";
        const string ErrorsKey = "Tessary.Capture.Errors";

        static readonly List<string> errors = new List<string>();
        static int frames;

        static string outputPath => SessionState.GetString(OutputKey, "");
        static string checkPath => SessionState.GetString(CheckKey, "");
        static double playStarted => SessionState.GetFloat(StartedKey, 0f);

        static TessaryTools()
        {
            if (!SessionState.GetBool(CapturingKey, false)) return;
            Application.logMessageReceived += OnLog;
            EditorApplication.update += WhilePlaying;
        }

        public static void CaptureFrame()
        {
            try
            {
                SessionState.SetString(OutputKey, RequiredArgument("-tessaryOutput"));
                SessionState.SetString(CheckKey, RequiredArgument("-tessaryCheck"));
                var scene = EditorBuildSettings.scenes.FirstOrDefault(s => s.enabled);
                if (scene == null) throw new InvalidOperationException("the build settings list no scene");
                EditorSceneManager.OpenScene(scene.path, OpenSceneMode.Single);

                errors.Clear();
                frames = 0;
                SessionState.SetInt(ErrorsKey, 0);
                SessionState.SetFloat(StartedKey, (float)EditorApplication.timeSinceStartup);
                SessionState.SetBool(CapturingKey, true);
                Application.logMessageReceived += OnLog;
                EditorApplication.update += WhilePlaying;
                EditorApplication.EnterPlaymode();
            }
            catch (Exception e)
            {
                Finish(false, "could not start play mode: " + e.Message);
            }
        }

        public static void BuildAndroid()
        {
            try
            {
                string output = RequiredArgument("-tessaryOutput");
                Directory.CreateDirectory(Path.GetDirectoryName(output));
                if (EditorUserBuildSettings.activeBuildTarget != BuildTarget.Android)
                    EditorUserBuildSettings.SwitchActiveBuildTarget(BuildTargetGroup.Android, BuildTarget.Android);
                var options = new BuildPlayerOptions
                {
                    scenes = EditorBuildSettings.scenes.Where(s => s.enabled).Select(s => s.path).ToArray(),
                    locationPathName = output,
                    target = BuildTarget.Android,
                    targetGroup = BuildTargetGroup.Android,
                    options = BuildOptions.None,
                };
                BuildReport report = BuildPipeline.BuildPlayer(options);
                bool ok = report.summary.result == BuildResult.Succeeded;
                Debug.Log(ok ? "Tessary: built " + output
                             : "Tessary: the Android build failed with " + report.summary.totalErrors + " errors");
                EditorApplication.Exit(ok ? 0 : 1);
            }
            catch (Exception e)
            {
                Debug.LogError("Tessary: the Android build failed: " + e.Message);
                EditorApplication.Exit(1);
            }
        }

        static void OnLog(string message, string stackTrace, LogType type)
        {
            if (type != LogType.Error && type != LogType.Exception && type != LogType.Assert) return;
            errors.Add(message);
            SessionState.SetInt(ErrorsKey, SessionState.GetInt(ErrorsKey, 0) + 1);
        }

        static void WhilePlaying()
        {
            if (EditorApplication.timeSinceStartup - playStarted > PlayTimeoutSeconds)
            {
                Finish(false, "play mode did not run " + FramesToPlay + " frames in " + PlayTimeoutSeconds + " seconds");
                return;
            }
            if (!EditorApplication.isPlaying) return;
            if (++frames < FramesToPlay) return;
            try
            {
                WritePicture();
            }
            catch (Exception e)
            {
                Finish(false, "could not render the main camera: " + e.Message);
                return;
            }
            int count = SessionState.GetInt(ErrorsKey, 0);
            if (count == 0)
                Finish(true, "play mode ran " + FramesToPlay + " frames without errors in the simulated workshop");
            else if (errors.Count > 0)
                Finish(false, count + " error(s) in play mode; the first: " + errors[0].Split('\n')[0]);
            else
                Finish(false, count + " error(s) while entering play mode; see the Editor log");
        }

        static void WritePicture()
        {
            var camera = Camera.main;
            if (camera == null) throw new InvalidOperationException("the scene has no camera tagged MainCamera");
            var target = new RenderTexture(Width, Height, 24, RenderTextureFormat.ARGB32);
            var previousTarget = camera.targetTexture;
            var previousActive = RenderTexture.active;
            try
            {
                camera.targetTexture = target;
                camera.Render();
                RenderTexture.active = target;
                var picture = new Texture2D(Width, Height, TextureFormat.RGB24, false);
                picture.ReadPixels(new Rect(0, 0, Width, Height), 0, 0);
                picture.Apply();
                Directory.CreateDirectory(Path.GetDirectoryName(outputPath));
                File.WriteAllBytes(outputPath, picture.EncodeToPNG());
                UnityEngine.Object.DestroyImmediate(picture);
            }
            finally
            {
                camera.targetTexture = previousTarget;
                RenderTexture.active = previousActive;
                target.Release();
                UnityEngine.Object.DestroyImmediate(target);
            }
        }

        static void Finish(bool ok, string message)
        {
            EditorApplication.update -= WhilePlaying;
            Application.logMessageReceived -= OnLog;
            SessionState.EraseBool(CapturingKey);
            try
            {
                if (!string.IsNullOrEmpty(checkPath)) File.WriteAllText(checkPath, (ok ? "ok: " : "failed: ") + message + "\n");
            }
            catch (Exception e)
            {
                Debug.LogError("Tessary: could not write the check: " + e.Message);
                ok = false;
            }
            Debug.Log("Tessary: " + message);
            EditorApplication.Exit(ok ? 0 : 1);
        }

        static string RequiredArgument(string name)
        {
            string[] args = Environment.GetCommandLineArgs();
            int at = Array.IndexOf(args, name);
            if (at < 0 || at + 1 >= args.Length || string.IsNullOrWhiteSpace(args[at + 1]))
                throw new ArgumentException("missing " + name + " <path> on the command line");
            return args[at + 1];
        }
    }
}
