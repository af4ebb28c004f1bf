import Foundation
import RealityKit
import UIKit

/// Makes the garden from RealityKit's generated meshes, so the app carries no model files: a round bed of
/// grass on a pedestal at table height, a tree, stones, a sun that moves with the time of day, and lanterns
/// floating above. Metres; the person's feet are at the origin and they look along -Z.
enum GardenBuilder {
    static let rootName = "Garden"
    private static let lanternsName = "Lanterns"
    private static let sunName = "Sun"

    static func makeGarden() -> Entity {
        let garden = Entity()
        garden.name = rootName
        garden.position = [0, 0, -1.2]

        let pedestal = solid("Pedestal", .generateCylinder(height: 0.8, radius: 0.35), color: .systemGray)
        pedestal.position = [0, 0.4, 0]
        garden.addChild(pedestal)

        let grass = solid("Grass", .generateCylinder(height: 0.04, radius: 0.34), color: .systemGreen)
        grass.position = [0, 0.82, 0]
        garden.addChild(grass)

        let trunk = solid("Tree Trunk", .generateCylinder(height: 0.22, radius: 0.02), color: .brown)
        trunk.position = [0.08, 0.95, -0.05]
        garden.addChild(trunk)
        let crown = solid("Tree", .generateSphere(radius: 0.1), color: UIColor(red: 0.2, green: 0.55, blue: 0.25, alpha: 1))
        crown.position = [0.08, 1.1, -0.05]
        makeTouchable(crown)
        garden.addChild(crown)

        for index in 0..<3 {
            let stone = solid("Stone \(index + 1)", .generateBox(size: 0.05, cornerRadius: 0.02), color: .lightGray)
            stone.position = [-0.15 + Float(index) * 0.07, 0.86, 0.15]
            makeTouchable(stone)
            garden.addChild(stone)
        }

        let sun = solid("Sun", .generateSphere(radius: 0.05), color: .systemYellow)
        sun.name = sunName
        garden.addChild(sun)

        let lanterns = Entity()
        lanterns.name = lanternsName
        garden.addChild(lanterns)

        apply(timeOfDay: 10, lanterns: 5, to: garden)
        return garden
    }

    /// Follows the window's controls: the sun's place and colour, and the number of lanterns.
    static func apply(timeOfDay: Double, lanterns count: Int, to garden: Entity) {
        if let sun = garden.findEntity(named: sunName) as? ModelEntity {
            // 6 h rises in the east (+X), 13 h stands highest, 20 h sets in the west.
            let angle = Float((timeOfDay - 6) / 14 * Double.pi)
            sun.position = [cos(angle) * 0.6, 0.9 + sin(angle) * 0.5, -0.1]
            let warmth = CGFloat(1 - sin(angle))
            sun.model?.materials = [SimpleMaterial(color: UIColor(red: 1, green: 0.85 - 0.35 * warmth, blue: 0.3 - 0.2 * warmth, alpha: 1), isMetallic: false)]
        }
        guard let group = garden.findEntity(named: lanternsName) else { return }
        while group.children.count > count {
            group.children.last?.removeFromParent()
        }
        while group.children.count < count {
            let index = group.children.count
            let lantern = solid("Lantern \(index + 1)", .generateSphere(radius: 0.035), color: .systemOrange)
            let around = Float(index) / 12 * 2 * Float.pi
            lantern.position = [cos(around) * 0.28, 1.25 + Float(index % 3) * 0.06, sin(around) * 0.28]
            makeTouchable(lantern)
            group.addChild(lantern)
        }
    }

    /// A short hop, so a tap answers at once.
    static func jump(_ entity: Entity) {
        var up = entity.transform
        up.translation.y += 0.08
        entity.move(to: up, relativeTo: entity.parent, duration: 0.15, timingFunction: .easeOut)
        Task { @MainActor in
            try? await Task.sleep(for: .milliseconds(160))
            var down = up
            down.translation.y -= 0.08
            entity.move(to: down, relativeTo: entity.parent, duration: 0.2, timingFunction: .easeIn)
        }
    }

    private static func solid(_ name: String, _ mesh: MeshResource, color: UIColor) -> ModelEntity {
        let entity = ModelEntity(mesh: mesh, materials: [SimpleMaterial(color: color, roughness: 0.6, isMetallic: false)])
        entity.name = name
        return entity
    }

    /// Taps and drags reach an entity only with an input target and a collision shape; the hover effect shows
    /// the person what they are looking at.
    private static func makeTouchable(_ entity: ModelEntity) {
        entity.components.set(InputTargetComponent())
        entity.generateCollisionShapes(recursive: false)
        entity.components.set(HoverEffectComponent())
    }
}
