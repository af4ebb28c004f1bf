using UnityEngine;

namespace Tessary.Sample
{
    /// <summary>Tells the game when a grabbable thing touches the target.</summary>
    [RequireComponent(typeof(Collider))]
    public class TargetHit : MonoBehaviour
    {
        public TargetGame game;

        void OnCollisionEnter(Collision collision)
        {
            if (collision.rigidbody != null && collision.rigidbody.GetComponent<Grabbable>() != null)
                game.Hit(collision.gameObject);
        }
    }
}
