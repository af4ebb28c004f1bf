using UnityEngine;

namespace Tessary.Sample
{
    /// <summary>
    /// The small game of the sample: press Start, then hit the target with a thrown block or ball. Every hit
    /// scores a point and moves the target; the score shows on the board's text.
    /// </summary>
    public class TargetGame : MonoBehaviour
    {
        public Transform target;
        public Renderer targetRenderer;
        [Tooltip("Where the score shows; the text is made when play starts.")]
        public Transform scoreBoard;
        public PokeButton startButton;

        [Tooltip("Where the target may go, around its starting place (metres).")]
        public Vector3 spread = new Vector3(0.6f, 0.3f, 0.2f);

        public int Score { get; private set; }
        public bool Playing { get; private set; }

        Vector3 home;
        Color idleColour;
        TextMesh scoreText;

        void Awake()
        {
            home = target.position;
            idleColour = targetRenderer.material.color;
            if (startButton != null) startButton.onPress.AddListener(StartRound);
            if (scoreBoard != null) scoreText = MakeText(scoreBoard);
            ShowScore("Press Start");
        }

        public void StartRound()
        {
            Score = 0;
            Playing = true;
            target.position = home;
            targetRenderer.material.color = Color.green;
            ShowScore("Score 0");
        }

        // Called by TargetHit on the target when something thrown touches it.
        public void Hit(GameObject thing)
        {
            if (!Playing) return;
            Score++;
            ShowScore("Score " + Score);
            var offset = new Vector3(Random.Range(-spread.x, spread.x), Random.Range(-spread.y, spread.y),
                                     Random.Range(-spread.z, spread.z));
            target.position = home + offset;
            targetRenderer.material.color = Score % 2 == 0 ? Color.green : idleColour;
        }

        // The Editor's built-in font: readable without importing anything.
        static TextMesh MakeText(Transform parent)
        {
            var text = new GameObject("Score Text").AddComponent<TextMesh>();
            text.transform.SetParent(parent, false);
            text.font = Resources.GetBuiltinResource<Font>("LegacyRuntime.ttf");
            text.GetComponent<MeshRenderer>().sharedMaterial = text.font.material;
            text.anchor = TextAnchor.MiddleCenter;
            text.alignment = TextAlignment.Center;
            text.fontSize = 64;
            text.characterSize = 0.01f;
            text.color = Color.white;
            return text;
        }

        void ShowScore(string text)
        {
            if (scoreText != null) scoreText.text = text;
        }
    }
}
