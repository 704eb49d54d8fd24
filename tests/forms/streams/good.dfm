// A form of the tests' own: what TFORM1 does not use.
object Test1: TTestForm
  Left = 40
  Top = 50
  Caption = 'It''s a test'#13#10'form'
  ClientHeight = 100
  ClientWidth = 200
  Position = poDesigned
  PixelsPerInch = 96
  object Memo1: TMemo
    Height = 40
    Align = alTop
    Color = clWhite
    Font.Style = [fsBold, fsItalic]
    Lines.Strings = (
      'one'
      'two')
    TabOrder = 1
  end
  object Button1: TButton
    Left = 120
    Top = 70
    Width = 75
    Height = 25
    Anchors = [akRight, akBottom]
    Caption = 'Go'
    TabOrder = 0
    OnClick = Button1Click
  end
end
