import SwiftUI

/// The window: opens and closes the garden, moves the sun, and sets the number of lanterns.
struct ControlsView: View {
    @Environment(AppModel.self) private var model
    @Environment(\.openImmersiveSpace) private var openImmersiveSpace
    @Environment(\.dismissImmersiveSpace) private var dismissImmersiveSpace

    var body: some View {
        @Bindable var model = model
        VStack(alignment: .leading, spacing: 24) {
            Text("Floating Garden")
                .font(.extraLargeTitle2)
            Text("A small garden appears in front of you. Tap a lantern to make it jump, drag anything to move it.")
                .font(.title3)
                .foregroundStyle(.secondary)

            Button(action: toggleGarden) {
                Label(gardenButtonTitle, systemImage: "leaf")
                    .frame(maxWidth: .infinity)
            }
            .controlSize(.extraLarge)
            .disabled(model.immersiveSpaceState == .inTransition)

            VStack(alignment: .leading) {
                Text("Time of day: \(Int(model.timeOfDay)):00")
                Slider(value: $model.timeOfDay, in: 6...20, step: 1)
            }

            Stepper("Lanterns: \(model.lanternCount)", value: $model.lanternCount, in: 0...12)

            if let name = model.lastTapped {
                Text("You tapped \(name) (\(model.taps) taps)")
                    .foregroundStyle(.secondary)
            }
        }
        .padding(40)
    }

    private var gardenButtonTitle: String {
        model.immersiveSpaceState == .open ? "Close the garden" : "Open the garden"
    }

    private func toggleGarden() {
        Task { @MainActor in
            switch model.immersiveSpaceState {
            case .open:
                model.immersiveSpaceState = .inTransition
                await dismissImmersiveSpace()
            case .closed:
                model.immersiveSpaceState = .inTransition
                switch await openImmersiveSpace(id: AppModel.immersiveSpaceID) {
                case .opened:
                    break
                case .userCancelled, .error:
                    model.immersiveSpaceState = .closed
                @unknown default:
                    model.immersiveSpaceState = .closed
                }
            case .inTransition:
                break
            }
        }
    }
}
