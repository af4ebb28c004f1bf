using UnityEngine;
using UnityEngine.Events;
using UnityEngine.XR.Interaction.Toolkit;
using UnityEngine.XR.Interaction.Toolkit.Interactables;

namespace Tessary.Sample
{
    /// <summary>
    /// A button that a poking finger pushes in, or that a ray or a pinch selects. The visible cap moves in by
    /// a few millimetres while it is pressed, so the person feels it answer.
    /// </summary>
    public class PokeButton : MonoBehaviour
    {
        [Tooltip("The part that moves in when pressed.")]
        public Transform cap;

        [Tooltip("How far the cap moves in (metres).")]
        public float travel = 0.006f;

        public UnityEvent onPress = new UnityEvent();

        Vector3 capRest;

        void Awake()
        {
            if (cap != null) capRest = cap.localPosition;
            var interactable = gameObject.AddComponent<XRSimpleInteractable>();
            interactable.selectEntered.AddListener(_ => Press());
            interactable.selectExited.AddListener(_ => Release());
        }

        public void Press()
        {
            if (cap != null) cap.localPosition = capRest - Vector3.up * travel;
            onPress.Invoke();
        }

        void Release()
        {
            if (cap != null) cap.localPosition = capRest;
        }
    }
}
