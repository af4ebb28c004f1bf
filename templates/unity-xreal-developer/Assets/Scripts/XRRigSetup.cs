using Unity.XR.CoreUtils;
using UnityEngine;
using UnityEngine.InputSystem;
using UnityEngine.InputSystem.XR;
using UnityEngine.XR.Interaction.Toolkit;
using UnityEngine.XR.Interaction.Toolkit.Inputs.Readers;
using UnityEngine.XR.Interaction.Toolkit.Interactors;

namespace Tessary.Sample
{
    /// <summary>
    /// Turns the "XR Origin" object of the scene into a working rig when play starts: the head follows the
    /// headset, and each hand (a controller, or a tracked hand through the OpenXR hand interaction profile)
    /// gets a ray to point and grab from afar, a direct grab for things within reach and a poking finger.
    /// The rig is built in code so that the scene file stays small and readable; for the full rig with
    /// teleport and hand visuals, import the XR Interaction Toolkit's "Starter Assets" sample.
    /// </summary>
    [DefaultExecutionOrder(-100)]
    public class XRRigSetup : MonoBehaviour
    {
        [Tooltip("The camera that stands for the person's eyes; it is a child of Camera Offset.")]
        public Camera headCamera;

        [Tooltip("The child that carries the head and the hands; raised to eye height when the device has no floor.")]
        public Transform cameraOffset;

        [Tooltip("Where the eyes are in the editor and on devices that only track rotation.")]
        public float standingEyeHeight = 1.6f;

        void Awake()
        {
            if (FindFirstObjectByType<XRInteractionManager>() == null)
                new GameObject("XR Interaction Manager").AddComponent<XRInteractionManager>();

            var origin = gameObject.AddComponent<XROrigin>();
            origin.Camera = headCamera;
            origin.CameraFloorOffsetObject = cameraOffset.gameObject;
            origin.RequestedTrackingOriginMode = XROrigin.TrackingOriginMode.Floor;
            origin.CameraYOffset = standingEyeHeight;

            var head = headCamera.gameObject.AddComponent<TrackedPoseDriver>();
            head.positionInput = new InputActionProperty(Bound("Head Position", "<XRHMD>/centerEyePosition", InputActionType.Value));
            head.rotationInput = new InputActionProperty(Bound("Head Rotation", "<XRHMD>/centerEyeRotation", InputActionType.Value));

            AddHand("Left Hand", "{LeftHand}", new Vector3(-0.2f, -0.4f, 0.3f));
            AddHand("Right Hand", "{RightHand}", new Vector3(0.2f, -0.4f, 0.3f));
        }

        void AddHand(string handName, string usage, Vector3 restingPosition)
        {
            var hand = new GameObject(handName);
            hand.transform.SetParent(cameraOffset, false);
            hand.transform.localPosition = restingPosition;

            var pose = hand.AddComponent<TrackedPoseDriver>();
            pose.positionInput = new InputActionProperty(Bound(handName + " Position", "<XRController>" + usage + "/devicePosition", InputActionType.Value));
            pose.rotationInput = new InputActionProperty(Bound(handName + " Rotation", "<XRController>" + usage + "/deviceRotation", InputActionType.Value));

            // A trigger, a grip or a pinch all select: people do not know which one an app expects.
            var ray = new GameObject("Ray").AddComponent<XRRayInteractor>();
            ray.transform.SetParent(hand.transform, false);
            UseSelectButton(ray.selectInput, handName + " Ray Select", usage);
            ray.maxRaycastDistance = 10f;

            var direct = new GameObject("Direct").AddComponent<XRDirectInteractor>();
            direct.transform.SetParent(hand.transform, false);
            var reach = direct.gameObject.AddComponent<SphereCollider>();
            reach.isTrigger = true;
            reach.radius = 0.08f;
            UseSelectButton(direct.selectInput, handName + " Grab", usage);

            var poke = new GameObject("Poke").AddComponent<XRPokeInteractor>();
            poke.transform.SetParent(hand.transform, false);
            poke.transform.localPosition = new Vector3(0f, 0f, 0.1f);
        }

        static void UseSelectButton(XRInputButtonReader reader, string name, string usage)
        {
            var press = new InputAction(name, InputActionType.Button);
            press.AddBinding("<XRController>" + usage + "/{TriggerButton}");
            press.AddBinding("<XRController>" + usage + "/{GripButton}");
            press.AddBinding("<XRController>" + usage + "/pinchPressed");
            press.Enable();
            var value = new InputAction(name + " Value", InputActionType.Value, "<XRController>" + usage + "/{Trigger}");
            value.Enable();
            reader.inputSourceMode = XRInputButtonReader.InputSourceMode.InputAction;
            reader.inputActionPerformed = press;
            reader.inputActionValue = value;
        }

        static InputAction Bound(string name, string path, InputActionType type)
        {
            var action = new InputAction(name, type, path);
            action.Enable();
            return action;
        }
    }
}
