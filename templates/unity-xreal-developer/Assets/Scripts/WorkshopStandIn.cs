using UnityEngine;

namespace Tessary.Sample
{
    /// <summary>
    /// A simulated workshop that stands in for the person's room in the editor, where there is no
    /// passthrough: walls, a window, a workbench and shelves at real size, made from primitives when play
    /// starts. Frames captured in the editor show the scene in this room; on a device it is switched off and
    /// the real room takes its place.
    /// </summary>
    public class WorkshopStandIn : MonoBehaviour
    {
        [Tooltip("A lit material to colour the room's parts with; each part gets its own copy.")]
        public Material baseMaterial;

        public Vector3 roomSize = new Vector3(5f, 2.7f, 5f);

        void Start()
        {
            if (!Application.isEditor) return;
            float w = roomSize.x, h = roomSize.y, d = roomSize.z;
            var plaster = new Color(0.86f, 0.83f, 0.76f);
            Part("Back Wall", new Vector3(0f, h / 2f, d / 2f), new Vector3(w, h, 0.1f), plaster);
            Part("Left Wall", new Vector3(-w / 2f, h / 2f, 0f), new Vector3(0.1f, h, d), plaster * 0.95f);
            Part("Right Wall", new Vector3(w / 2f, h / 2f, 0f), new Vector3(0.1f, h, d), plaster * 0.92f);
            Part("Ceiling", new Vector3(0f, h, 0f), new Vector3(w, 0.05f, d), new Color(0.95f, 0.95f, 0.93f));
            Part("Window", new Vector3(-w / 2f + 0.06f, 1.5f, 0.4f), new Vector3(0.02f, 1.0f, 1.4f), new Color(0.55f, 0.75f, 0.95f));
            Part("Workbench Top", new Vector3(1.6f, 0.9f, 1.9f), new Vector3(1.6f, 0.06f, 0.7f), new Color(0.62f, 0.44f, 0.26f));
            Part("Workbench Leg L", new Vector3(0.9f, 0.45f, 1.9f), new Vector3(0.08f, 0.9f, 0.6f), new Color(0.35f, 0.35f, 0.38f));
            Part("Workbench Leg R", new Vector3(2.3f, 0.45f, 1.9f), new Vector3(0.08f, 0.9f, 0.6f), new Color(0.35f, 0.35f, 0.38f));
            Part("Pegboard", new Vector3(1.6f, 1.55f, 2.42f), new Vector3(1.6f, 0.9f, 0.03f), new Color(0.78f, 0.66f, 0.48f));
            for (int i = 0; i < 3; i++)
            {
                float y = 0.5f + i * 0.6f;
                Part("Shelf " + (i + 1), new Vector3(-1.9f, y, 2.2f), new Vector3(1.0f, 0.04f, 0.35f), new Color(0.5f, 0.36f, 0.22f));
                Part("Crate " + (i + 1), new Vector3(-2.1f + i * 0.25f, y + 0.12f, 2.2f), new Vector3(0.2f, 0.2f, 0.25f),
                     Color.HSVToRGB(0.05f + 0.3f * i, 0.6f, 0.8f));
            }
            Part("Toolbox", new Vector3(1.3f, 1.03f, 1.9f), new Vector3(0.45f, 0.2f, 0.22f), new Color(0.8f, 0.1f, 0.1f));
            Part("Rug", new Vector3(0f, 0.005f, -0.2f), new Vector3(2.2f, 0.01f, 1.6f), new Color(0.25f, 0.35f, 0.55f));
        }

        void Part(string partName, Vector3 position, Vector3 size, Color colour)
        {
            var part = GameObject.CreatePrimitive(PrimitiveType.Cube);
            part.name = partName;
            part.transform.SetParent(transform, false);
            part.transform.localPosition = position;
            part.transform.localScale = size;
            var renderer = part.GetComponent<Renderer>();
            if (baseMaterial != null) renderer.material = new Material(baseMaterial) { color = colour };
        }
    }
}
