using System.Linq;
using UnityEditor;
using UnityEditor.XR.Management;
using UnityEditor.XR.Management.Metadata;
using UnityEngine;
using UnityEngine.Rendering;
using UnityEngine.Rendering.Universal;
using UnityEngine.XR.Management;
using UnityEngine.XR.OpenXR;

namespace Tessary.EditorTools
{
    /// <summary>
    /// Finishes the settings that the packages keep in assets of their own, the first time the Editor opens
    /// the project: OpenXR as the Android XR loader, the OpenXR features this device family needs, and the
    /// Universal Render Pipeline asset. Each step only fills in what is missing, so a person's own choices
    /// made later in Project Settings are kept.
    /// </summary>
    [InitializeOnLoad]
    public static class ProjectSetup
    {
        const string LoaderType = "UnityEngine.XR.OpenXR.OpenXRLoader";
        const string PipelinePath = "Assets/Settings/URP.asset";
        const string XRSettingsFolder = "Assets/XR";

        // Type names of the OpenXR features turned on for Android; names of packages that are not installed
        // are skipped.
        static readonly string[] AndroidFeatures =
        {
            "UnityEngine.XR.Hands.OpenXR.HandTracking",
            "UnityEngine.XR.OpenXR.Features.Interactions.HandInteractionProfile",
            "UnityEngine.XR.OpenXR.Features.Interactions.EyeGazeInteraction",
            "UnityEngine.XR.OpenXR.Features.MetaQuestSupport.MetaQuestFeature",
            "UnityEngine.XR.OpenXR.Features.Interactions.OculusTouchControllerProfile",
            "UnityEngine.XR.OpenXR.Features.Interactions.MetaQuestTouchPlusControllerProfile",
            "UnityEngine.XR.OpenXR.Features.Meta.ARSessionFeature",
            "UnityEngine.XR.OpenXR.Features.Meta.ARCameraFeature",
            "UnityEngine.XR.OpenXR.Features.Meta.ARPlaneFeature",
            "UnityEngine.XR.OpenXR.Features.Meta.ARRaycastFeature",
        };

        static ProjectSetup()
        {
            // Settings assets cannot be made while the Editor is still importing.
            EditorApplication.delayCall += Run;
        }

        [MenuItem("Tessary/Repair Project Settings")]
        public static void Run()
        {
            if (EditorApplication.isPlayingOrWillChangePlaymode) return;
            UsePipeline();
            // Features are chosen once, with the loader; later the person's choices in Project Settings stand.
            if (UseOpenXR(BuildTargetGroup.Android)) EnableFeatures(BuildTargetGroup.Android);
            UseOpenXR(BuildTargetGroup.Standalone);
            AssetDatabase.SaveAssets();
        }

        static void UsePipeline()
        {
            if (GraphicsSettings.defaultRenderPipeline != null) return;
            var pipeline = AssetDatabase.LoadAssetAtPath<RenderPipelineAsset>(PipelinePath);
            if (pipeline == null)
            {
                // The shipped asset did not load (a URP version that reads it differently): make a new pair
                // beside it rather than over it, so nothing of the old one is lost.
                var renderer = ScriptableObject.CreateInstance<UniversalRendererData>();
                AssetDatabase.CreateAsset(renderer, AssetDatabase.GenerateUniqueAssetPath("Assets/Settings/URP_Renderer.asset"));
                pipeline = UniversalRenderPipelineAsset.Create(renderer);
                AssetDatabase.CreateAsset(pipeline, AssetDatabase.GenerateUniqueAssetPath(PipelinePath));
            }
            GraphicsSettings.defaultRenderPipeline = pipeline;
            QualitySettings.renderPipeline = pipeline;
        }

        // True when OpenXR was turned on now.
        static bool UseOpenXR(BuildTargetGroup group)
        {
            if (!EditorBuildSettings.TryGetConfigObject(XRGeneralSettings.k_SettingsKey, out XRGeneralSettingsPerBuildTarget perTarget) ||
                perTarget == null)
            {
                if (!AssetDatabase.IsValidFolder(XRSettingsFolder)) AssetDatabase.CreateFolder("Assets", "XR");
                perTarget = ScriptableObject.CreateInstance<XRGeneralSettingsPerBuildTarget>();
                AssetDatabase.CreateAsset(perTarget, XRSettingsFolder + "/XRGeneralSettingsPerBuildTarget.asset");
                EditorBuildSettings.AddConfigObject(XRGeneralSettings.k_SettingsKey, perTarget, true);
            }
            if (!perTarget.HasSettingsForBuildTarget(group)) perTarget.CreateDefaultSettingsForBuildTarget(group);
            if (!perTarget.HasManagerSettingsForBuildTarget(group)) perTarget.CreateDefaultManagerSettingsForBuildTarget(group);
            var manager = perTarget.ManagerSettingsForBuildTarget(group);
            if (manager.activeLoaders.Any(loader => loader != null && loader.GetType().FullName == LoaderType)) return false;
            if (!XRPackageMetadataStore.AssignLoader(manager, LoaderType, group))
            {
                Debug.LogWarning("Tessary: could not turn on OpenXR for " + group + "; do it in Project Settings > XR Plug-in Management.");
                return false;
            }
            EditorUtility.SetDirty(perTarget);
            return true;
        }

        static void EnableFeatures(BuildTargetGroup group)
        {
            var settings = OpenXRSettings.GetSettingsForBuildTargetGroup(group);
            if (settings == null) return;
            foreach (var feature in settings.GetFeatures())
            {
                if (feature.enabled || !AndroidFeatures.Contains(feature.GetType().FullName)) continue;
                feature.enabled = true;
                EditorUtility.SetDirty(feature);
            }
        }
    }
}
