import RealityKit
import SwiftUI

/// The immersive space: the garden made in code by GardenBuilder, kept in step with the window's controls.
struct ImmersiveView: View {
    @Environment(AppModel.self) private var model

    var body: some View {
        RealityView { content in
            content.add(GardenBuilder.makeGarden())
        } update: { content in
            if let garden = content.entities.first(where: { $0.name == GardenBuilder.rootName }) {
                GardenBuilder.apply(timeOfDay: model.timeOfDay, lanterns: model.lanternCount, to: garden)
            }
        }
        .gesture(tap)
        .gesture(drag)
    }

    private var tap: some Gesture {
        SpatialTapGesture()
            .targetedToAnyEntity()
            .onEnded { value in
                model.tapped(value.entity.name)
                GardenBuilder.jump(value.entity)
            }
    }

    private var drag: some Gesture {
        DragGesture()
            .targetedToAnyEntity()
            .onChanged { value in
                guard let parent = value.entity.parent else { return }
                value.entity.position = value.convert(value.location3D, from: .local, to: parent)
            }
    }
}
