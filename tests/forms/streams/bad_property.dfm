object Test1: TTestForm
  object Button1: TButton
    Captoin = 'Go'
  end
  object Memo1: TMemo
  end
end
