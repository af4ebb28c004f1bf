"""Builds the level /Game/Maps/Main from code and saves it.

Run by Tessary (and by anyone) with
    UnrealEditor-Cmd <project>.uproject -run=pythonscript -script="<project>/Content/Python/build_level.py" -unattended -nullrhi
or from the editor's Output Log (Python): exec(open("<project>/Content/Python/build_level.py").read())

The level is a living room at real size, made from the engine's basic shapes: floor, walls with a window,
a sofa, a low table, an armchair, a shelf, a lamp, cups and a kettle. Daylight comes from a sun, a real-time
sky and Lumen, so it bounces off the floor and walls. Things tagged "Grabbable" simulate physics and can be
picked up; things tagged "Switchable" (the lamp) carry a light that can be switched.

Units are Unreal's: centimetres, X forward, Y right, Z up. The person starts at the PlayerStart, at the origin
looking along +X. Everything is made again on every run, so edit this file rather than the level.
"""

import os
import shutil

import unreal

MAP = "/Game/Maps/Main"
MATERIALS = "/Game/Materials"
BASE_MATERIAL = "/Engine/BasicShapes/BasicShapeMaterial"
SHAPES = {
    "cube": "/Engine/BasicShapes/Cube",  # 100 cm on each side, pivot in the middle
    "cylinder": "/Engine/BasicShapes/Cylinder",  # 100 cm across, 100 cm tall, pivot in the middle
    "sphere": "/Engine/BasicShapes/Sphere",  # 100 cm across
    "cone": "/Engine/BasicShapes/Cone",  # 100 cm across, 100 cm tall
}
# The engine's own VR template (under the engine's Templates folder) has a VR pawn that grabs and teleports.
# It is copied into the project when the engine has it; without it the level still builds, with a desktop pawn.
VR_TEMPLATE = "/Game/VRTemplate"
VR_GAME_MODE = "/Game/VRTemplate/Blueprints/VRGameMode"

COLOURS = {
    "Floor": (0.45, 0.32, 0.2),
    "Wall": (0.85, 0.82, 0.76),
    "Ceiling": (0.93, 0.93, 0.9),
    "Sofa": (0.18, 0.32, 0.5),
    "Cushion": (0.85, 0.6, 0.25),
    "Wood": (0.5, 0.33, 0.18),
    "Metal": (0.3, 0.3, 0.32),
    "Armchair": (0.55, 0.2, 0.18),
    "Shade": (0.95, 0.9, 0.75),
    "Cup": (0.9, 0.9, 0.88),
    "Kettle": (0.75, 0.1, 0.1),
    "Ball": (0.95, 0.75, 0.1),
    "Rug": (0.3, 0.45, 0.35),
    "Glass": (0.6, 0.8, 0.95),
}

# The room: (name, shape, centre in cm, size in cm, colour, tags). Sizes are real: a sofa seat is 45 cm high.
ROOM = [
    ("Floor", "cube", (150, 0, -5), (700, 600, 10), "Floor", []),
    ("Ceiling", "cube", (150, 0, 275), (700, 600, 10), "Ceiling", []),
    ("Wall Back", "cube", (505, 0, 135), (10, 600, 270), "Wall", []),
    ("Wall Front", "cube", (-205, 0, 135), (10, 600, 270), "Wall", []),
    ("Wall Right", "cube", (150, 305, 135), (700, 10, 270), "Wall", []),
    # The left wall has a window: the wall is made of four pieces around the opening.
    ("Wall Left Low", "cube", (150, -305, 45), (700, 10, 90), "Wall", []),
    ("Wall Left High", "cube", (150, -305, 245), (700, 10, 50), "Wall", []),
    ("Wall Left Back", "cube", (390, -305, 155), (220, 10, 130), "Wall", []),
    ("Wall Left Front", "cube", (-90, -305, 155), (220, 10, 130), "Wall", []),
    ("Rug", "cube", (250, 0, 0.5), (240, 170, 1), "Rug", []),
    # Sofa against the back wall, facing the person.
    ("Sofa Seat", "cube", (445, 0, 22), (90, 200, 44), "Sofa", []),
    ("Sofa Back", "cube", (482, 0, 60), (16, 200, 80), "Sofa", []),
    ("Sofa Arm Left", "cube", (445, -108, 32), (90, 16, 64), "Sofa", []),
    ("Sofa Arm Right", "cube", (445, 108, 32), (90, 16, 64), "Sofa", []),
    ("Cushion", "cube", (455, -50, 55), (20, 40, 40), "Cushion", ["Grabbable"]),
    # Low table in front of the sofa; its top is at 42 cm.
    ("Low Table Top", "cube", (300, 0, 40), (60, 110, 4), "Wood", []),
    ("Low Table Leg 1", "cube", (275, -50, 19), (4, 4, 38), "Wood", []),
    ("Low Table Leg 2", "cube", (325, -50, 19), (4, 4, 38), "Wood", []),
    ("Low Table Leg 3", "cube", (275, 50, 19), (4, 4, 38), "Wood", []),
    ("Low Table Leg 4", "cube", (325, 50, 19), (4, 4, 38), "Wood", []),
    # Armchair to the right.
    ("Armchair Seat", "cube", (250, 210, 22), (80, 80, 44), "Armchair", []),
    ("Armchair Back", "cube", (250, 250, 60), (80, 14, 80), "Armchair", []),
    # Shelf on the right wall, 180 cm tall.
    ("Shelf Side Left", "cube", (100, 285, 90), (30, 2, 180), "Wood", []),
    ("Shelf Side Right", "cube", (20, 285, 90), (30, 2, 180), "Wood", []),
    ("Shelf Board 1", "cube", (60, 285, 40), (78, 30, 2), "Wood", []),
    ("Shelf Board 2", "cube", (60, 285, 90), (78, 30, 2), "Wood", []),
    ("Shelf Board 3", "cube", (60, 285, 140), (78, 30, 2), "Wood", []),
    # Lamp beside the sofa: a standing lamp with a shade and a light that can be switched.
    ("Lamp Base", "cylinder", (440, -150, 1.5), (30, 30, 3), "Metal", []),
    ("Lamp Pole", "cylinder", (440, -150, 75), (3, 3, 145), "Metal", []),
    ("Lamp Shade", "cone", (440, -150, 150), (40, 40, 30), "Shade", ["Switchable"]),
    # Things to pick up: on the low table and on the shelf.
    ("Cup 1", "cylinder", (290, -25, 46.5), (8, 8, 9), "Cup", ["Grabbable"]),
    ("Cup 2", "cylinder", (310, 10, 46.5), (8, 8, 9), "Cup", ["Grabbable"]),
    ("Kettle", "cylinder", (60, 285, 101), (16, 16, 20), "Kettle", ["Grabbable"]),
    ("Ball", "sphere", (305, 35, 48), (12, 12, 12), "Ball", ["Grabbable"]),
    ("Window Glass", "cube", (150, -305, 155), (260, 2, 130), "Glass", []),
]


def log(message):
    unreal.log("build_level: " + message)


def material(name, colour):
    """A material instance of the engine's basic shape material in one colour, made once and kept."""
    path = MATERIALS + "/M_" + name
    if unreal.EditorAssetLibrary.does_asset_exist(path):
        instance = unreal.EditorAssetLibrary.load_asset(path)
    else:
        tools = unreal.AssetToolsHelpers.get_asset_tools()
        instance = tools.create_asset(
            "M_" + name, MATERIALS, unreal.MaterialInstanceConstant, unreal.MaterialInstanceConstantFactoryNew()
        )
        unreal.MaterialEditingLibrary.set_material_instance_parent(instance, unreal.load_asset(BASE_MATERIAL))
    unreal.MaterialEditingLibrary.set_material_instance_vector_parameter_value(
        instance, "Color", unreal.LinearColor(colour[0], colour[1], colour[2], 1.0)
    )
    unreal.EditorAssetLibrary.save_loaded_asset(instance)
    return instance


def open_empty_level(levels, actors):
    if unreal.EditorAssetLibrary.does_asset_exist(MAP):
        levels.load_level(MAP)
        for actor in actors.get_all_level_actors():
            if not isinstance(actor, (unreal.WorldSettings, unreal.Brush)):
                actors.destroy_actor(actor)
    elif not levels.new_level(MAP):
        raise RuntimeError("could not create the level " + MAP)


def shape(actors, materials, name, kind, centre, size, colour, tags):
    mesh = unreal.load_asset(SHAPES[kind])
    actor = actors.spawn_actor_from_class(unreal.StaticMeshActor, unreal.Vector(*centre))
    actor.set_actor_label(name)
    actor.set_actor_scale3d(unreal.Vector(size[0] / 100.0, size[1] / 100.0, size[2] / 100.0))
    component = actor.static_mesh_component
    component.set_static_mesh(mesh)
    component.set_material(0, materials[colour])
    actor.tags = [unreal.Name(tag) for tag in tags]
    if "Grabbable" in tags:
        component.set_mobility(unreal.ComponentMobility.MOVABLE)
        component.set_simulate_physics(True)
        component.set_editor_property("generate_overlap_events", True)
    else:
        component.set_mobility(unreal.ComponentMobility.STATIC)
    return actor


def lights(actors):
    sun = actors.spawn_actor_from_class(unreal.DirectionalLight, unreal.Vector(0, 0, 400), unreal.Rotator(0, -35, -40))
    sun.set_actor_label("Sun")
    sun_light = sun.get_component_by_class(unreal.DirectionalLightComponent)
    sun_light.set_mobility(unreal.ComponentMobility.MOVABLE)
    sun_light.set_editor_property("intensity", 8.0)
    sun_light.set_editor_property("atmosphere_sun_light", True)

    sky = actors.spawn_actor_from_class(unreal.SkyAtmosphere, unreal.Vector(0, 0, 0))
    sky.set_actor_label("Sky Atmosphere")

    sky_light = actors.spawn_actor_from_class(unreal.SkyLight, unreal.Vector(0, 0, 300))
    sky_light.set_actor_label("Sky Light")
    sky_component = sky_light.get_component_by_class(unreal.SkyLightComponent)
    sky_component.set_mobility(unreal.ComponentMobility.MOVABLE)
    sky_component.set_editor_property("real_time_capture", True)

    fog = actors.spawn_actor_from_class(unreal.ExponentialHeightFog, unreal.Vector(0, 0, 0))
    fog.set_actor_label("Height Fog")

    # Fixed exposure, so that a picture of the room looks the same every time it is taken.
    volume = actors.spawn_actor_from_class(unreal.PostProcessVolume, unreal.Vector(0, 0, 0))
    volume.set_actor_label("Post Process")
    volume.set_editor_property("unbound", True)
    settings = volume.settings
    settings.set_editor_property("override_auto_exposure_method", True)
    settings.set_editor_property("auto_exposure_method", unreal.AutoExposureMethod.AEM_MANUAL)
    settings.set_editor_property("override_auto_exposure_bias", True)
    settings.set_editor_property("auto_exposure_bias", 10.0)
    volume.set_editor_property("settings", settings)

    lamp = actors.spawn_actor_from_class(unreal.PointLight, unreal.Vector(440, -150, 140))
    lamp.set_actor_label("Lamp Light")
    lamp.tags = [unreal.Name("Switchable")]
    lamp_light = lamp.get_component_by_class(unreal.PointLightComponent)
    lamp_light.set_mobility(unreal.ComponentMobility.MOVABLE)
    lamp_light.set_editor_property("intensity", 3000.0)
    lamp_light.set_editor_property("light_color", unreal.Color(255, 214, 160, 255))
    lamp_light.set_editor_property("attenuation_radius", 600.0)


def use_vr_template():
    """Copies the engine's VR template content into the project once, so the level gets a VR pawn that grabs."""
    if unreal.EditorAssetLibrary.does_directory_exist(VR_TEMPLATE):
        return True
    engine_root = os.path.dirname(os.path.normpath(unreal.Paths.convert_relative_path_to_full(unreal.Paths.engine_dir())))
    source = os.path.join(engine_root, "Templates", "TP_VirtualRealityBP", "Content", "VRTemplate")
    if not os.path.isdir(source):
        log("the engine has no VR template; the level uses a desktop pawn")
        return False
    target = os.path.join(unreal.Paths.convert_relative_path_to_full(unreal.Paths.project_content_dir()), "VRTemplate")
    shutil.copytree(source, target, dirs_exist_ok=True)
    unreal.AssetRegistryHelpers.get_asset_registry().scan_paths_synchronous([VR_TEMPLATE], True)
    log("copied the engine's VR template content into Content/VRTemplate")
    return True


def main():
    levels = unreal.get_editor_subsystem(unreal.LevelEditorSubsystem)
    actors = unreal.get_editor_subsystem(unreal.EditorActorSubsystem)
    materials = {name: material(name, colour) for name, colour in COLOURS.items()}

    open_empty_level(levels, actors)
    for name, kind, centre, size, colour, tags in ROOM:
        shape(actors, materials, name, kind, centre, size, colour, tags)
    lights(actors)

    start = actors.spawn_actor_from_class(unreal.PlayerStart, unreal.Vector(0, 0, 92), unreal.Rotator(0, 0, 0))
    start.set_actor_label("Player Start")

    if use_vr_template() and unreal.EditorAssetLibrary.does_asset_exist(VR_GAME_MODE):
        game_mode = unreal.EditorAssetLibrary.load_blueprint_class(VR_GAME_MODE)
        world = unreal.get_editor_subsystem(unreal.UnrealEditorSubsystem).get_editor_world()
        world.get_world_settings().set_editor_property("default_game_mode", game_mode)

    if not levels.save_current_level():
        raise RuntimeError("could not save the level " + MAP)
    log("saved " + MAP + " with %d parts" % len(ROOM))


main()
