// The stand with the choices: a tilted board, like a lectern, with one row of colours, one row of
// finishes and the size switch. Everything on it is an OptionButton.
import { Text } from '@react-three/drei'
import { FONT_REGULAR, FONT_SEMIBOLD } from '../fonts.js'
import { COLOURS, FINISHES, PRODUCT } from '../product.js'
import { OptionButton } from './OptionButton.jsx'

const BOARD_HEIGHT = 1.0 // centre of the board above the floor
// finishes are shown on one light grey, where gloss and metal are easy to tell apart
const SWATCH_GREY = '#aeb3bd'
const TILT = -0.6 // radians the board leans back, so it faces someone standing in front of it

export function Picker({ colour, finish, realSize, onColour, onFinish, onRealSize, placing, onPlace, inAR, ...props }) {
  return (
    <group name="picker" {...props}>
      <mesh name="picker-post" position={[0, BOARD_HEIGHT / 2, -0.05]}>
        <cylinderGeometry args={[0.025, 0.04, BOARD_HEIGHT, 16]} />
        <meshStandardMaterial color="#2a2d33" metalness={0.5} roughness={0.4} />
      </mesh>
      <group position={[0, BOARD_HEIGHT, 0]} rotation-x={TILT}>
        <mesh name="picker-board" position={[0, 0, -0.01]} castShadow>
          <boxGeometry args={[0.56, 0.44, 0.02]} />
          <meshLambertMaterial color="#f4f2ee" />
        </mesh>
        <Text name="product-name" font={FONT_SEMIBOLD} fontSize={0.03} color="#1d2230" anchorX="left" position={[-0.25, 0.185, 0.002]}>
          {PRODUCT.name}
        </Text>
        <Text name="product-choice" font={FONT_REGULAR} fontSize={0.022} color="#4a5163" anchorX="right" position={[0.25, 0.185, 0.002]}>
          {`${colour.label} · ${finish.label}`}
        </Text>
        {COLOURS.map((c, i) => (
          <OptionButton
            key={c.id}
            name={`colour-${c.id}`}
            label={c.label}
            color={c.body}
            selected={c.id === colour.id}
            onPress={() => onColour(c.id)}
            position={[-0.18 + i * 0.12, 0.095, 0]}
          />
        ))}
        {FINISHES.map((f, i) => (
          <OptionButton
            key={f.id}
            name={`finish-${f.id}`}
            label={f.label}
            color={SWATCH_GREY}
            material={f}
            selected={f.id === finish.id}
            onPress={() => onFinish(f.id)}
            position={[-0.18 + i * 0.12, -0.04, 0]}
          />
        ))}
        {inAR ? (
          <OptionButton
            name="place-button"
            label={placing ? 'Look, tap' : 'Move it'}
            color="#30a46c"
            selected={placing}
            onPress={onPlace}
            position={[0.18, -0.04, 0]}
          />
        ) : (
          <OptionButton
            name="size-button"
            label={realSize ? 'Real size' : 'Close-up'}
            color="#ffc53d"
            selected={realSize}
            onPress={onRealSize}
            position={[0.18, -0.04, 0]}
          />
        )}
        <Text name="size-note" font={FONT_REGULAR} fontSize={0.019} color="#4a5163" maxWidth={0.5} textAlign="center" position={[0, -0.17, 0.002]}>
          {`${Math.round(PRODUCT.size.width * 100)} × ${Math.round(PRODUCT.size.height * 100)} × ${Math.round(PRODUCT.size.depth * 100)} cm`}
        </Text>
      </group>
    </group>
  )
}
