using UnityEngine;
using UnityEngine.XR.ARFoundation;

namespace Tessary.Sample
{
    /// <summary>
    /// Mixed reality: the camera clears to transparent black so the device shows the real room behind the
    /// scene, and AR Foundation finds the real floor, tables and walls. The scene's own floor and the
    /// simulated room exist for the editor only; on a device they hide, and the floor keeps its collider so
    /// that things land on the real floor.
    /// </summary>
    [DefaultExecutionOrder(-50)]
    public class PassthroughSetup : MonoBehaviour
    {
        public Camera headCamera;

        [Tooltip("Objects that stand in for the real room in the editor.")]
        public GameObject[] editorOnly = new GameObject[0];

        [Tooltip("Renderers hidden on a device; their colliders stay.")]
        public Renderer[] hiddenOnDevice = new Renderer[0];

        void Start()
        {
            if (Application.isEditor) return;

            headCamera.clearFlags = CameraClearFlags.SolidColor;
            headCamera.backgroundColor = new Color(0f, 0f, 0f, 0f);
            foreach (var item in editorOnly) if (item != null) item.SetActive(false);
            foreach (var item in hiddenOnDevice) if (item != null) item.enabled = false;

            if (FindFirstObjectByType<ARSession>() == null) new GameObject("AR Session").AddComponent<ARSession>();
            headCamera.gameObject.AddComponent<ARCameraManager>();
            var planes = gameObject.AddComponent<ARPlaneManager>();
            planes.requestedDetectionMode = UnityEngine.XR.ARSubsystems.PlaneDetectionMode.Horizontal |
                                            UnityEngine.XR.ARSubsystems.PlaneDetectionMode.Vertical;
        }
    }
}
