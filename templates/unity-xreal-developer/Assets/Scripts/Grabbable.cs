using UnityEngine;
using UnityEngine.XR.Interaction.Toolkit;
using UnityEngine.XR.Interaction.Toolkit.Interactables;

namespace Tessary.Sample
{
    /// <summary>
    /// Something the person picks up with a ray, a controller or a hand and throws by letting go while
    /// moving. It needs a Rigidbody and a collider on the same object. Things that fall out of the room come
    /// back to where they started, so nothing is lost for good.
    /// </summary>
    [RequireComponent(typeof(Rigidbody))]
    public class Grabbable : MonoBehaviour
    {
        [Tooltip("Below this height (metres) the object is put back where it started.")]
        public float lostBelow = -2f;

        Vector3 startPosition;
        Quaternion startRotation;
        Rigidbody body;

        public bool IsHeld { get; private set; }

        void Awake()
        {
            body = GetComponent<Rigidbody>();
            startPosition = transform.position;
            startRotation = transform.rotation;

            var grab = gameObject.AddComponent<XRGrabInteractable>();
            grab.throwOnDetach = true;
            grab.useDynamicAttach = true;
            grab.selectEntered.AddListener(_ => IsHeld = true);
            grab.selectExited.AddListener(_ => IsHeld = false);
        }

        void FixedUpdate()
        {
            if (transform.position.y < lostBelow) ResetPose();
        }

        public void ResetPose()
        {
            body.linearVelocity = Vector3.zero;
            body.angularVelocity = Vector3.zero;
            transform.SetPositionAndRotation(startPosition, startRotation);
        }
    }
}
